#!/usr/bin/env bash
# Builds the Debian package from a finished build, unpacks it into a scratch root (dpkg-deb -x,
# no installation into the system) and runs the installed kestrel-scan from there.
#   install_test.sh BUILD_DIR CORPUS_DIR VERSION
# Exit 77 (skipped) when the Debian tools are missing.
set -euo pipefail
build=$1 corpus=$2 version=$3

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool not found"
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/kestrel_"$version"_*.deb)
[[ -f ${debs[0]} ]] || fail "no package in $(ls "$scratch/out")"
deb=${debs[0]}

# Debian's own checks of a package: no error and no warning (lintian runs as root here: it says
# so, and that line is not a finding).
if command -v lintian >/dev/null; then
  findings=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  [[ -z $findings ]] || fail "lintian: $findings"
fi

# Dependencies come from dpkg-shlibdeps: the C and C++ runtimes and zlib at least.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libc6 libstdc++6 zlib1g; do
  [[ $depends == *"$dep "* || $depends == *"$dep," ]] || fail "Depends lacks $dep: $depends"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
usr=$root/usr
for f in bin/kestrel-scan share/man/man1/kestrel-scan.1.gz \
  share/bash-completion/completions/kestrel-scan share/zsh/vendor-completions/_kestrel-scan \
  share/doc/kestrel/copyright share/doc/kestrel/changelog.gz share/man/ko/man1/kestrel-scan.1.gz; do
  [[ -f $usr/$f ]] || fail "missing /usr/$f"
done
if [[ -f $usr/bin/kestrel ]]; then
  for f in share/man/man1/kestrel.1.gz share/applications/kestrel.desktop \
    share/icons/hicolor/scalable/apps/kestrel.svg; do
    [[ -f $usr/$f ]] || fail "missing /usr/$f"
  done
  grep -qx 'Exec=kestrel %F' "$usr/share/applications/kestrel.desktop" || fail "desktop Exec"
  grep -q '^MimeType=.*application/vnd.hancom.hwpx;' "$usr/share/applications/kestrel.desktop" ||
    fail "desktop MimeType"
  grep -qx 'Icon=kestrel' "$usr/share/applications/kestrel.desktop" || fail "desktop Icon"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$usr/share/applications/kestrel.desktop" || fail "desktop entry"
  fi
fi

# The manual pages format without warnings.
if command -v groff >/dev/null; then
  for page in "$usr"/share/man/man1/*.1.gz "$usr"/share/man/ko/man1/*.1.gz; do
    warnings=$(zcat "$page" | groff -k -man -Tutf8 -ww -z 2>&1)
    [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
  done
fi

# Completion of a long option and of the option list.
got=$(bash -c 'source "$1"; COMP_WORDS=(kestrel-scan --js); COMP_CWORD=1; _kestrel_scan
  echo "${COMPREPLY[*]}"' _ "$usr/share/bash-completion/completions/kestrel-scan")
[[ $got == "--json" ]] || fail "completion of --js gave '$got'"
# File names with blanks and Korean letters complete whole, one candidate each.
names=$scratch/names
mkdir -p "$names"
: >"$names/받은 문서 보고서.hwp"
: >"$names/받은 메일.hwpx"
got=$(cd "$names" && bash -c 'source "$1"; complete -p kestrel-scan >/dev/null || exit 3
  COMP_WORDS=(kestrel-scan "받은 문"); COMP_CWORD=1; _kestrel_scan
  printf "%s|" "${COMPREPLY[@]}"' _ "$usr/share/bash-completion/completions/kestrel-scan")
[[ $got == "받은 문서 보고서.hwp|" ]] || fail "completion of a name with blanks gave '$got'"

out=$("$usr/bin/kestrel-scan" --version) || fail "--version exit status"
[[ $out == "kestrel-scan $version" ]] || fail "--version printed '$out'"

doc=$corpus/hwp/hwplib_02-010000000000021103_70673c07.hwp
if [[ ! -f $doc ]]; then
  echo "corpus absent ($corpus): only --version checked"
  exit 0
fi
status=0
out=$("$usr/bin/kestrel-scan" "$doc") || status=$?
[[ $status == 0 ]] || fail "exit status $status on $doc"
[[ $out == *"파일 경로: $doc"* && $out == *"🟢 결과: [안전]"* ]] || fail "report: $out"
echo "package $(basename "$deb") installs and runs"
