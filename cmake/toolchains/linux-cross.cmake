# SPDX-License-Identifier: MIT
# Shared part of the Linux cross toolchains: the including file sets MORLEN_TRIPLE (the Debian
# cross compiler's prefix) and CMAKE_SYSTEM_PROCESSOR, and may set MORLEN_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MORLEN_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MORLEN_TRIPLE}-g++)
# Debian's cross libc lives in /usr/TRIPLE; GoogleTest built for the target is found through
# GTest_DIR, which scripts/cross.sh passes.
set(CMAKE_FIND_ROOT_PATH /usr/${MORLEN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ctest runs the test programs through it, and the command-line tests run the binary under test
# through it too.
set(CMAKE_CROSSCOMPILING_EMULATOR ${MORLEN_EMULATOR})
