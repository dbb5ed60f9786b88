# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model, which gives std::thread). Libraries and headers are looked
# for in the compiler's own folder and in the dependency prefix that
# scripts/build-windows builds (KOR_WINDOWS_PREFIX), never among the
# build machine's own libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOR_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KOR_MINGW}-windres)

set(KOR_WINDOWS_PREFIX "" CACHE PATH "Prefix of the cross-built dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/${KOR_MINGW} ${KOR_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib from libz-mingw-w64-dev: its static library, not the DLL's.
set(ZLIB_USE_STATIC_LIBS ON)

# The programs run alone on a plant PC: the compiler's runtime (libgcc,
# libstdc++, winpthread) is linked in rather than shipped as DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
