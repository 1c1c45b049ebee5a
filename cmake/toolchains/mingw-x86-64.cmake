# SPDX-License-Identifier: MIT
set(MORLEN_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-cross.cmake)
