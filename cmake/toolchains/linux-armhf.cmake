# SPDX-License-Identifier: MIT
set(MORLEN_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(MORLEN_EMULATOR qemu-arm -L /usr/${MORLEN_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
