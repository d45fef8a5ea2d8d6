; The Windows installer: the unpacked program folder (what scripts/dist-windows.sh puts in the zip)
; installed for the current user, with a Start-menu entry and an uninstaller. No administrator rights
; are needed, so office staff can install it on a locked-down machine.
;
;   makensis -DVERSION=1.0.0 -DSOURCE=<unpacked folder> -DFILES=<files.nsh> -DUNFILES=<unfiles.nsh>
;            -DSIZE_KB=<size> -DOUTFILE=<setup.exe> kestrel.nsi
;   (from this folder: the installer's icon is kestrel.ico next to this file)
;
; FILES and UNFILES are written by scripts/dist-windows.sh from the packed folder: the File lines of
; every file, and the Delete and RMDir lines that remove exactly those files, then each of their
; folders only if it is empty. The uninstaller never deletes by wildcard or whole folders: whatever
; else a user keeps in the folder stays.
;
; Command line: /S silent; /D=FOLDER the install folder; /ADDTOPATH (with /S) adds the folder to
; the user's PATH. The installer refuses a folder that holds files and is no kestrel installation,
; and both programs refuse to run while kestrel.exe is running (silent: exit status 2, nothing
; changed).

; A 64-bit installer for a 64-bit program (it also runs where no 32-bit layer is installed).
Target amd64-unicode
Unicode true
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "StrFunc.nsh"
${UnStrRep}

!ifndef VERSION | SOURCE | OUTFILE | FILES | UNFILES
  !error "define VERSION, SOURCE, FILES, UNFILES and OUTFILE"
!endif
!ifndef SIZE_KB
  !define SIZE_KB 0
!endif
!ifndef URL
  !define URL "https://kestrel.example.org/"
!endif
!define PUBLISHER "kestrel developers"

Name "kestrel ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\kestrel"
InstallDirRegKey HKCU "Software\kestrel" "InstallDir"
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kestrel"
; kestrel.exe holds this mutex while it runs; its window title is the second sign.
!define RUNNING_MUTEX "Local\kestrel-window"
!define WINDOW_TITLE "HWP 기초 보안 스캐너"
; The exit status of a refused run.
!define EXIT_REFUSED 2

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "kestrel"
VIAddVersionKey /LANG=0 "FileDescription" "kestrel ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "MIT licence; Qt under the LGPL 3"

; The "kestrel로 검사" verb of .hwp and .hwpx files, for the current user: under
; SystemFileAssociations, beside whatever program opens the documents, which it leaves alone.
!define VERB_KEY_HWP "Software\Classes\SystemFileAssociations\.hwp\shell\kestrel"
!define VERB_KEY_HWPX "Software\Classes\SystemFileAssociations\.hwpx\shell\kestrel"
!define VERB_TEXT "kestrel로 검사"

!define MUI_ICON "kestrel.ico"
!define MUI_UNICON "kestrel.ico"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckFolderPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"
!insertmacro MUI_LANGUAGE "English"

; Sets $0 to 1 while kestrel.exe runs, else 0.
!macro KestrelRunning un
Function ${un}KestrelRunning
  StrCpy $0 0
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r1'
  ${If} $1 P<> 0
    System::Call 'kernel32::CloseHandle(p r1)'
    StrCpy $0 1
  ${Else}
    FindWindow $1 "" "${WINDOW_TITLE}"
    ${If} $1 P<> 0
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
FunctionEnd

; Asks the user to close kestrel.exe until it is closed; in silent mode, or on Cancel, ends the
; run with EXIT_REFUSED before anything is changed.
Function ${un}WaitUntilClosed
  ${Do}
    Call ${un}KestrelRunning
    ${If} $0 == 0
      Return
    ${EndIf}
    ${If} ${Silent}
      SetErrorLevel ${EXIT_REFUSED}
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "kestrel이 실행 중입니다. 창을 닫은 뒤 [다시 시도]를 누르십시오.$\r$\nkestrel is running: close its window, then press Retry." \
      IDRETRY retry
    SetErrorLevel ${EXIT_REFUSED}
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro KestrelRunning ""
!insertmacro KestrelRunning "un."

; $0 = 1 when $INSTDIR may be installed into: missing or empty, or a kestrel installation already.
Function FolderAcceptable
  StrCpy $0 1
  ${If} ${FileExists} "$INSTDIR\kestrel.exe"
  ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
    Return
  ${EndIf}
  ReadRegStr $1 HKCU "Software\kestrel" "InstallDir"
  ${If} $1 == $INSTDIR
    Return
  ${EndIf}
  FindFirst $2 $3 "$INSTDIR\*"
  ${DoWhile} $3 != ""
    ${If} $3 != "."
    ${AndIf} $3 != ".."
      StrCpy $0 0
      ${Break}
    ${EndIf}
    FindNext $2 $3
  ${Loop}
  FindClose $2
FunctionEnd

Function CheckFolderPage
  Call FolderAcceptable
  ${If} $0 == 0
    MessageBox MB_OK|MB_ICONSTOP \
      "$INSTDIR 폴더에 이미 다른 파일이 있습니다. 비어 있는 폴더를 고르십시오.$\r$\n$INSTDIR already holds other files: choose an empty folder."
    Abort
  ${EndIf}
FunctionEnd


Section "kestrel" SEC_PROGRAM
  SectionIn RO
  ; /D= in silent mode skips the folder page: the same check here, before anything is written.
  Call FolderAcceptable
  ${If} $0 == 0
    SetErrorLevel ${EXIT_REFUSED}
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONSTOP "$INSTDIR 폴더에 이미 다른 파일이 있습니다.$\r$\n$INSTDIR already holds other files."
    ${EndIf}
    Quit
  ${EndIf}
  Call WaitUntilClosed
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\kestrel" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "kestrel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${URL}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  CreateShortcut "$SMPROGRAMS\kestrel.lnk" "$INSTDIR\kestrel.exe"
  WriteRegStr HKCU "${VERB_KEY_HWP}" "" "${VERB_TEXT}"
  WriteRegStr HKCU "${VERB_KEY_HWP}" "Icon" "$INSTDIR\kestrel.exe"
  WriteRegStr HKCU "${VERB_KEY_HWP}\command" "" '"$INSTDIR\kestrel.exe" "%1"'
  WriteRegStr HKCU "${VERB_KEY_HWPX}" "" "${VERB_TEXT}"
  WriteRegStr HKCU "${VERB_KEY_HWPX}" "Icon" "$INSTDIR\kestrel.exe"
  WriteRegStr HKCU "${VERB_KEY_HWPX}\command" "" '"$INSTDIR\kestrel.exe" "%1"'
  ; Send To hands every selected file to one kestrel.
  CreateShortcut "$SENDTO\${VERB_TEXT}.lnk" "$INSTDIR\kestrel.exe"
SectionEnd

Section /o "명령 프롬프트에서 kestrel-scan 사용 (PATH에 추가) / Add to PATH" SEC_PATH
  ReadRegStr $0 HKCU "Environment" "Path"
  ${If} $0 == ""
    StrCpy $0 "$INSTDIR"
  ${Else}
    StrCpy $0 "$0;$INSTDIR"
  ${EndIf}
  WriteRegExpandStr HKCU "Environment" "Path" $0
  WriteRegStr HKCU "Software\kestrel" "AddedToPath" "$INSTDIR"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
SectionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ADDTOPATH" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SEC_PATH}
  ${EndIf}
  Call WaitUntilClosed
FunctionEnd

Function un.onInit
  Call un.WaitUntilClosed
FunctionEnd

Section "Uninstall"
  Call un.WaitUntilClosed
  Delete "$SMPROGRAMS\kestrel.lnk"
  Delete "$SENDTO\${VERB_TEXT}.lnk"
  DeleteRegKey HKCU "${VERB_KEY_HWP}"
  DeleteRegKey HKCU "${VERB_KEY_HWPX}"
  ; Exactly the files the installer wrote, then their folders if nothing else is in them.
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The folder added to PATH by the installer, and only it.
  ReadRegStr $1 HKCU "Software\kestrel" "AddedToPath"
  ${If} $1 != ""
    ReadRegStr $0 HKCU "Environment" "Path"
    ${If} $0 == $1
      DeleteRegValue HKCU "Environment" "Path"
    ${Else}
      ${UnStrRep} $0 ";$0;" ";$1;" ";"
      StrCpy $0 $0 "" 1
      StrCpy $0 $0 -1
      WriteRegExpandStr HKCU "Environment" "Path" $0
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\kestrel"
SectionEnd
