# SPDX-License-Identifier: MIT
# The host's processor runs i686 code itself; only the dynamic loader is the cross libc's, started
# directly, so the host needs no i386 libraries.
set(MORLEN_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MORLEN_EMULATOR /usr/${MORLEN_TRIPLE}/lib/ld-linux.so.2 --library-path /usr/${MORLEN_TRIPLE}/lib)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
