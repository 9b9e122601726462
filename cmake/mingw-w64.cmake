# Cross-compiling for Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix, g++-mingw-w64-i686-posix).
#   -DRMQ417_MINGW_ARCH=x86_64 (64-bit Windows, the default) or i686 (32-bit Windows)
# The POSIX thread model: GCC 12's win32 model has no std::thread or std::mutex.
if(NOT DEFINED RMQ417_MINGW_ARCH)
  set(RMQ417_MINGW_ARCH x86_64)
endif()
# The compiler checks run in projects of their own, which get the choice only through this list.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RMQ417_MINGW_ARCH)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${RMQ417_MINGW_ARCH})

set(mingw_triple ${RMQ417_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and libraries that run without the compiler's runtime DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
