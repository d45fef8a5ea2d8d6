#!/usr/bin/env bash
# Packs the Windows build into OUT/kestrel-<version>-win64.zip: kestrel.exe with the Qt DLLs, the
# platform and style plugins, Qt's Korean translations and the mingw runtime DLLs it needs, and
# kestrel-scan.exe (runtime linked in: system DLLs only). Unpacked anywhere, it runs on a Windows
# machine with nothing else installed. When makensis is there, the same folder also becomes
# OUT/kestrel-<version>-win64-setup.exe: an installer for the current user (no administrator rights)
# with a Start-menu entry and an uninstaller (packaging/windows/kestrel.nsi).
#
#   scripts/dist-windows.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1
mkdir -p "$2"
out=$(cd "$2" && pwd)
triple=x86_64-w64-mingw32

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
qt_dir=$(cache_value Qt6_DIR)               # <Qt prefix>/lib/cmake/Qt6
qt_prefix=$(cd "$qt_dir/../../.." && pwd)
[[ -n $version && -d $qt_prefix/bin ]] || { echo "dist-windows: configure the windows preset first" >&2; exit 1; }

name=kestrel-$version-win64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name
mkdir -p "$dir/platforms" "$dir/styles" "$dir/translations"

cp "$build/cmd/kestrel/kestrel.exe" "$build/cmd/kestrel-scan/kestrel-scan.exe" "$dir/"
cp "$qt_prefix"/bin/Qt6{Core,Gui,Widgets}.dll "$dir/"
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$dir/platforms/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"
# Qt's own texts (context menus, standard buttons) in Korean.
cp /usr/share/qt6/translations/qtbase_ko.qm "$dir/translations/"

# The mingw runtime that the Qt DLLs and kestrel.exe load, found the way the linker finds it.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  found=$("$triple-g++-posix" -print-file-name="$dll")
  [[ -f $found ]] || found=$(find /usr/lib/gcc/$triple /usr/$triple/lib -name "$dll" -path '*posix*' | head -n 1)
  [[ -f $found ]] || found=$(find /usr/lib/gcc/$triple /usr/$triple/lib -name "$dll" | head -n 1)
  [[ -f $found ]] || { echo "dist-windows: $dll not found" >&2; exit 1; }
  cp "$found" "$dir/"
done

# The licences of what the folder ships besides our own code: Qt (LGPL 3), the GCC runtime (GPL 3 with
# the runtime library exception) and mingw-w64's winpthreads, as Debian records them.
mkdir -p "$dir/licenses"
cp /usr/share/doc/libqt6core6/copyright "$dir/licenses/Qt.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/licenses/GCC-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$dir/licenses/mingw-w64.txt"
cp /usr/share/common-licenses/LGPL-3 "$dir/licenses/LGPL-3.txt"
cp /usr/share/common-licenses/GPL-3 "$dir/licenses/GPL-3.txt"

find "$dir" \( -name '*.exe' -o -name '*.dll' \) -exec "$triple-strip" --strip-unneeded {} +

# The project's licence and the README (Korean first, English after), with Windows line ends so
# that Notepad of any age shows them.
root=$(cd "$(dirname "$0")/.." && pwd)
sed 's/$/\r/' "$root/LICENSE" >"$dir/LICENSE.txt"
sed 's/$/\r/' "$root/packaging/windows/README.txt" >"$dir/README.txt"

# Every DLL that a program or plugin imports is a system DLL or in the folder.
missing=0
while IFS= read -r bin; do
  while IFS= read -r dll; do
    lower=${dll,,}
    case $lower in
      api-ms-win-*|kernel32.dll|user32.dll|gdi32.dll|shell32.dll|ole32.dll|oleaut32.dll|advapi32.dll|\
      comdlg32.dll|imm32.dll|winmm.dll|ws2_32.dll|version.dll|msvcrt.dll|uxtheme.dll|dwmapi.dll|\
      netapi32.dll|userenv.dll|mpr.dll|shlwapi.dll|setupapi.dll|d3d9.dll|d3d11.dll|dxgi.dll|\
      dwrite.dll|wtsapi32.dll|authz.dll|comctl32.dll|crypt32.dll|rpcrt4.dll|winspool.drv|shcore.dll|\
      bcrypt.dll) continue ;;
    esac
    [[ -e $dir/$dll ]] || { echo "dist-windows: $(basename "$bin") needs $dll, which is not in the folder" >&2; missing=1; }
  done < <("$triple-objdump" -p "$bin" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$dir" -name '*.exe' -o -name '*.dll')
[[ $missing -eq 0 ]] || exit 1


rm -f "$out/$name.zip"
(cd "$stage" && zip -qr9 "$out/$name.zip" "$name")
echo "$out/$name.zip ($(du -k "$out/$name.zip" | cut -f1) KiB)"

if command -v makensis >/dev/null 2>&1; then
  setup=$out/$name-setup.exe
  rm -f "$setup"
  nsis=$(cd "$(dirname "$0")/../packaging/windows" && pwd)
  # What the installer writes and the uninstaller removes: the packed folder's files, one by one,
  # and its folders, deepest first (removed only when empty).
  lists=$(mktemp -d)
  trap 'rm -rf "$stage" "$lists"' EXIT
  (cd "$dir" && find . -type d | sort) | while IFS= read -r d; do
    d=${d#./}; d=${d#.}
    win=${d//\//\\}
    echo "SetOutPath \"\$INSTDIR${win:+\\$win}\""
    (cd "$dir/${d:-.}" && find . -maxdepth 1 -type f | sort) | while IFS= read -r f; do
      echo "File \"$dir/${d:+$d/}${f#./}\""
    done
  done >"$lists/files.nsh"
  (cd "$dir" && find . -type f | sort) | while IFS= read -r f; do
    f=${f#./}
    echo "Delete \"\$INSTDIR\\${f//\//\\}\""
  done >"$lists/unfiles.nsh"
  (cd "$dir" && find . -mindepth 1 -type d | sort -r) | while IFS= read -r d; do
    d=${d#./}
    echo "RMDir \"\$INSTDIR\\${d//\//\\}\""
  done >>"$lists/unfiles.nsh"
  size_kb=$(du -sk "$dir" | cut -f1)
  (cd "$nsis" && makensis -V2 -DVERSION="$version" -DSOURCE="$dir" -DFILES="$lists/files.nsh" \
    -DUNFILES="$lists/unfiles.nsh" -DSIZE_KB="$size_kb" -DOUTFILE="$setup" kestrel.nsi) >&2
  echo "$setup ($(du -k "$setup" | cut -f1) KiB)"
else
  echo "dist-windows: makensis is missing (Debian package nsis): no installer" >&2
fi
