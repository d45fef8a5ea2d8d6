#!/usr/bin/env bash
# Builds, once, the libraries that the Windows cross build needs and Debian does not ship for
# mingw-w64: libdeflate and Qt 6 (qtbase: Core, Gui, Widgets, the windows platform plugin and the
# vista style) from Debian's source packages, and GoogleTest from /usr/src/googletest.
#
# They go into a cache outside any build folder, one folder per library, version and compiler:
#   ${KESTREL_CACHE:-~/.cache/kestrel}/<name>-<version>-<compiler id>
# A folder that holds the file .complete is reused as it is; anything else is built again. The last
# line of output is the list of the folders, separated by ';' (what the toolchain file's
# KESTREL_WINDOWS_PREFIXES takes).
#
#   scripts/build-windows-deps.sh               build what is missing (Qt: about 18 min at -j2)
#   scripts/build-windows-deps.sh --without-qt  everything but Qt (for kestrel-scan and the tests)
#   JOBS=4 scripts/build-windows-deps.sh        more parallel jobs
set -euo pipefail
with_qt=1
[[ ${1:-} == --without-qt ]] && with_qt=0

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${KESTREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel}
jobs=${JOBS:-2}
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
cxx=$triple-g++-posix
toolchain=$root/cmake/mingw-w64-x86_64.cmake

for tool in "$cxx" cmake ninja dpkg-query; do
  command -v "$tool" >/dev/null || { echo "build-windows-deps: $tool is missing; run scripts/install-windows-deps.sh" >&2; exit 1; }
done

# The compiler id: the Debian version of the cross compiler (a new compiler gets new builds).
compiler_id=mingw-gcc-$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix | tr -c 'A-Za-z0-9.\n' '_')
upstream_version() { dpkg-query -W -f='${Version}' "$1" | sed -e 's/^[0-9]*://' -e 's/[+~-].*//'; }

log() { echo "build-windows-deps: $*" >&2; }

# Fetches and unpacks Debian's source package $1 into $2 (empty folder), echoes the source tree.
debian_source() {
  local package=$1 work=$2
  (cd "$work" && apt-get source -qq "$package" >/dev/null 2>"$work/apt-source.log") || {
    cat "$work/apt-source.log" >&2
    log "apt-get source $package failed: the deb-src entry is added by scripts/install-windows-deps.sh"
    return 1
  }
  find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package*" | head -n 1
}

prefixes=()

# --- libdeflate: a static library; its own Makefile builds a DLL too, so compile the sources directly.
deflate_version=$(upstream_version libdeflate-dev)
deflate_prefix=$cache/libdeflate-$deflate_version-$compiler_id
if [[ ! -e $deflate_prefix/.complete ]]; then
  log "building libdeflate $deflate_version into $deflate_prefix"
  work=$cache/work-libdeflate; rm -rf "$work" "$deflate_prefix"; mkdir -p "$work"
  src=$(debian_source libdeflate "$work")
  mkdir -p "$work/obj" "$deflate_prefix/include" "$deflate_prefix/lib/pkgconfig"
  for c in "$src"/lib/*.c "$src"/lib/x86/*.c; do
    "$cc" -O2 -std=c99 -I"$src" -c "$c" -o "$work/obj/$(basename "${c%.c}")-$(basename "$(dirname "$c")").o"
  done
  "$triple-ar" rcs "$deflate_prefix/lib/libdeflate.a" "$work"/obj/*.o
  cp "$src/libdeflate.h" "$deflate_prefix/include/"
  cat > "$deflate_prefix/lib/pkgconfig/libdeflate.pc" <<PC
prefix=$deflate_prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip
Version: $deflate_version
Libs: -L\${libdir} -ldeflate
Cflags: -I\${includedir}
PC
  rm -rf "$work"; touch "$deflate_prefix/.complete"
fi
prefixes+=("$deflate_prefix")

# --- GoogleTest from Debian's sources in /usr/src/googletest.
gtest_version=$(upstream_version googletest)
gtest_prefix=$cache/googletest-$gtest_version-$compiler_id
if [[ ! -e $gtest_prefix/.complete ]]; then
  log "building GoogleTest $gtest_version into $gtest_prefix"
  work=$cache/work-googletest; rm -rf "$work" "$gtest_prefix"
  cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -Dgtest_disable_pthreads=OFF \
    >"$cache/googletest-build.log"
  cmake --build "$work" --parallel "$jobs" >>"$cache/googletest-build.log"
  cmake --install "$work" >>"$cache/googletest-build.log"
  rm -rf "$work"; touch "$gtest_prefix/.complete"
fi
prefixes+=("$gtest_prefix")

# --- Qt 6 (qtbase only), the same version as Debian's host tools, which the cross build uses.
qt_version=$(upstream_version qt6-base-dev)
qt_prefix=$cache/qt-$qt_version-$compiler_id
if [[ $with_qt -eq 1 && ! -e $qt_prefix/.complete ]]; then
  log "building Qt $qt_version into $qt_prefix (log: $cache/qt-build.log)"
  start=$(date +%s)
  work=$cache/work-qt
  # An interrupted build goes on where it stopped; anything else starts from a fresh source tree.
  if [[ ! -e $work/.configured ]]; then
    rm -rf "$work" "$qt_prefix"; mkdir -p "$work"
    src=$(debian_source qt6-base "$work")
    # With Direct2D off, QtGui has no DirectWrite font database, yet qwindows.dll asks for it when
    # DirectWrite 3 is available (6.4.2): use it only where QtGui has it.
    integration=$src/src/plugins/platforms/windows/qwindowsintegration.cpp
    grep -q 'QT_CONFIG(directwrite3)' "$integration" || { log "unexpected Qt source: $integration"; exit 1; }
    sed -i 's/QT_CONFIG(directwrite3)/(QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d))/g' "$integration"
    # Dynamic OpenGL stays on for Windows whatever the opengl feature says (6.4.2), and the window
    # code then asks for the OpenGL context classes that opengl off leaves out: use it only with opengl.
    window=$src/src/plugins/platforms/windows/qwindowswindow.cpp
    grep -q '^#if QT_CONFIG(dynamicgl)$' "$window" || { log "unexpected Qt source: $window"; exit 1; }
    sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' "$window"
    features=(opengl vulkan network sql dbus printsupport concurrent xml testlib openssl tabletevent
              jpeg gif harfbuzz freetype direct2d)
    feature_args=()
    for f in "${features[@]}"; do feature_args+=("-DFEATURE_$f=OFF"); done
    # The libraries Qt would otherwise look for on the build machine are all taken from its sources.
    for f in zlib png pcre2 doubleconversion; do feature_args+=("-DFEATURE_system_$f=OFF"); done
    # A copy of the toolchain file: the build tree must not depend on this checkout, so that an
    # interrupted build can go on from another one.
    cp "$toolchain" "$work/toolchain.cmake"
    cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
      -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
      -DQT_BUILD_BENCHMARKS=OFF -DBUILD_WITH_PCH=OFF \
      "${feature_args[@]}" >"$cache/qt-build.log" 2>&1 || { tail -n 40 "$cache/qt-build.log" >&2; exit 1; }
    touch "$work/.configured"
  fi
  cmake --build "$work/build" --parallel "$jobs" >>"$cache/qt-build.log" 2>&1 ||
    { tail -n 40 "$cache/qt-build.log" >&2; exit 1; }
  cmake --install "$work/build" >>"$cache/qt-build.log" 2>&1
  rm -rf "$work"; touch "$qt_prefix/.complete"
  log "Qt built in $(( ($(date +%s) - start) / 60 )) min"
fi
[[ $with_qt -eq 0 ]] || prefixes+=("$qt_prefix")

(IFS=';'; echo "${prefixes[*]}")
