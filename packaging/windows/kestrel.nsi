; The Windows installer: the unpacked program folder (what scripts/dist-windows.sh puts in the zip)
; installed for the current user, with a Start-menu entry and an uninstaller. No administrator rights
; are needed, so office staff can install it on a locked-down machine.
;
;   makensis -DVERSION=1.0.0 -DSOURCE=<unpacked folder> -DOUTFILE=<setup.exe> kestrel.nsi
;   (from this folder: the installer's icon is kestrel.ico next to this file)
;
; The installer runs silently with /S (scripts and tests use this).

; A 64-bit installer for a 64-bit program (it also runs where no 32-bit layer is installed).
Target amd64-unicode
!include "MUI2.nsh"

!ifndef VERSION | SOURCE | OUTFILE
  !error "define VERSION, SOURCE and OUTFILE"
!endif

Name "kestrel ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\kestrel"
InstallDirRegKey HKCU "Software\kestrel" "InstallDir"
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kestrel"
; The "kestrel로 검사" verb of .hwp and .hwpx files, for the current user: under
; SystemFileAssociations, beside whatever program opens the documents, which it leaves alone.
!define VERB_KEY_HWP "Software\Classes\SystemFileAssociations\.hwp\shell\kestrel"
!define VERB_KEY_HWPX "Software\Classes\SystemFileAssociations\.hwpx\shell\kestrel"
!define VERB_TEXT "kestrel로 검사"

!define MUI_ICON "kestrel.ico"
!define MUI_UNICON "kestrel.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"
!insertmacro MUI_LANGUAGE "English"

Section "kestrel"
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\kestrel" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "kestrel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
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

Section "Uninstall"
  Delete "$SMPROGRAMS\kestrel.lnk"
  Delete "$SENDTO\${VERB_TEXT}.lnk"
  DeleteRegKey HKCU "${VERB_KEY_HWP}"
  DeleteRegKey HKCU "${VERB_KEY_HWPX}"
  ; Only what the installer put there: the folder may hold nothing else of the user's.
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\translations"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\kestrel"
SectionEnd
