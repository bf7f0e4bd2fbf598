# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, for
# std::thread). Executables are linked statically: no runtime DLL of ours beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TECORA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TECORA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TECORA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TECORA_MINGW}-windres)
set(CMAKE_STRIP ${TECORA_MINGW}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${TECORA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests are run by wine64 on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine64)
