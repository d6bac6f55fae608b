# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, whose
# std::thread and std::mutex the framework needs). The framework's build helper, juceaide,
# still runs on the build machine: it comes from the host's framework package (JUCE_DIR).
# Test binaries run under Wine (tools/windows/wine.sh), through which CMake discovers and
# runs them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tavelin_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tavelin_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tavelin_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${tavelin_mingw_triple}-windres)

# Libraries and headers from MinGW's own root and from the folder where the image libraries
# and expat were built for it (TAVELIN_WINDOWS_PREFIX), never from the build machine's.
set(TAVELIN_WINDOWS_PREFIX "" CACHE PATH "Where the Windows builds of libpng, libjpeg-turbo and expat are installed")
set(CMAKE_FIND_ROOT_PATH /usr/${tavelin_mingw_triple} ${TAVELIN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Windows aligns the stack to 16 bytes only, so 32-byte vector spills must be unaligned moves (GCC bug 54412).
set(CMAKE_C_FLAGS_INIT -Wa,-muse-unaligned-vector-move)
set(CMAKE_CXX_FLAGS_INIT -Wa,-muse-unaligned-vector-move)

# Every binary carries the C++ and thread runtimes, so that it needs no DLL beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/windows/wine.sh")
