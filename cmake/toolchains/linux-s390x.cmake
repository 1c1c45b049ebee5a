# SPDX-License-Identifier: MIT
# Big-endian.
set(MORLEN_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(MORLEN_EMULATOR qemu-s390x -L /usr/${MORLEN_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
