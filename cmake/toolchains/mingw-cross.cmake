# SPDX-License-Identifier: MIT
# Shared part of the Windows cross toolchains (mingw-w64): the including file sets MORLEN_TRIPLE
# and CMAKE_SYSTEM_PROCESSOR. Programs are linked statically, so that they run with no DLL
# beside them; wine runs them.
set(CMAKE_SYSTEM_NAME Windows)
# The posix thread model: GoogleTest needs std::mutex, which the win32 model's library lacks.
set(CMAKE_C_COMPILER ${MORLEN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORLEN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MORLEN_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MORLEN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
