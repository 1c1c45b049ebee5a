# SPDX-License-Identifier: MIT
# find_package(morlen): the imported targets morlen::morlen (shared) and morlen::morlen_static.
include("${CMAKE_CURRENT_LIST_DIR}/morlenTargets.cmake")
