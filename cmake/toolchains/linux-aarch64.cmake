# SPDX-License-Identifier: MIT
set(MORLEN_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MORLEN_EMULATOR qemu-aarch64 -L /usr/${MORLEN_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
