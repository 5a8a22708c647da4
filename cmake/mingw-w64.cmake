# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model:
# the win32 one has no std::mutex in GCC 12). QELGENAI_WINDOWS_PREFIX names
# the static dependency prefix that scripts/windows-deps.sh builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QEL_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QEL_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL_MINGW_HOST}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

# Try-compiles and the dependency builds see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QELGENAI_WINDOWS_PREFIX)
if(NOT QELGENAI_WINDOWS_PREFIX AND DEFINED ENV{QELGENAI_WINDOWS_PREFIX})
  set(QELGENAI_WINDOWS_PREFIX $ENV{QELGENAI_WINDOWS_PREFIX})
endif()

# Only the prefix and the cross runtime: never the build machine's headers
# or libraries (some Debian package configs point at /usr/include).
set(CMAKE_FIND_ROOT_PATH ${QELGENAI_WINDOWS_PREFIX} /usr/${QEL_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(QELGENAI_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${QELGENAI_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# zlib from libz-mingw-w64-dev, as an archive rather than zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# Runtimes linked in, so the programs need no DLLs beside them but ours.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test discovery and CTest run the programs under Wine, in a prefix of the
# build folder rather than the user's own.
find_program(QEL_WINE wine)
if(QEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all ${QEL_WINE})
endif()
