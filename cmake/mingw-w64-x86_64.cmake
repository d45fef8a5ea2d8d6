# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (GCC, posix thread model: the win32
# model has no std::thread or std::future).
#
# Libraries are looked up only under the mingw root (/usr/x86_64-w64-mingw32), under the folders in
# KESTREL_WINDOWS_PREFIXES (our Qt, libdeflate and GoogleTest builds; see scripts/build-windows-deps.sh)
# and under a small overlay that the build folder holds. The overlay exposes one header-only package
# of the build machine, nlohmann/json, as if it were installed for Windows: its headers have no
# platform in them, but /usr/include as a whole must never be seen by this compiler (glibc's headers
# would shadow mingw's). find_package(nlohmann_json) and find_path(... nlohmann/json.hpp) both work.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTREL_MINGW_TRIPLE}-windres)

# Try-compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTREL_WINDOWS_PREFIXES)

set(_kestrel_overlay ${CMAKE_BINARY_DIR}/host-header-overlay)
if(EXISTS /usr/include/nlohmann/json.hpp AND NOT EXISTS ${_kestrel_overlay}/include/nlohmann)
  file(MAKE_DIRECTORY ${_kestrel_overlay}/include ${_kestrel_overlay}/share/cmake)
  file(CREATE_LINK /usr/include/nlohmann ${_kestrel_overlay}/include/nlohmann SYMBOLIC)
  if(EXISTS /usr/share/cmake/nlohmann_json)
    # Its targets file finds the headers relative to itself: in the overlay, not in /usr/include.
    file(CREATE_LINK /usr/share/cmake/nlohmann_json ${_kestrel_overlay}/share/cmake/nlohmann_json
      SYMBOLIC)
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${KESTREL_MINGW_TRIPLE} ${KESTREL_WINDOWS_PREFIXES} ${_kestrel_overlay})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config for the target: mingw's own .pc files and those of the prefixes above, never the build
# machine's.
set(PKG_CONFIG_EXECUTABLE ${KESTREL_MINGW_TRIPLE}-pkg-config CACHE FILEPATH "pkg-config for mingw")
set(_kestrel_pc_path)
foreach(_prefix IN LISTS KESTREL_WINDOWS_PREFIXES)
  list(APPEND _kestrel_pc_path ${_prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" _kestrel_pc_path "${_kestrel_pc_path}")
set(ENV{PKG_CONFIG_PATH} "${_kestrel_pc_path}")
