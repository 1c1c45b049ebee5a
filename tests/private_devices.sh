#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test that hands the command system names (/dev/stdin, /dev/stdout, ...): as root in a
# mount namespace of its own with a /dev of its own, so that a faulty build cannot replace or
# remove the machine's; as root where that cannot be had, status 77 (skipped); else as it is.
#   private_devices.sh COMMAND [ARGUMENT...]
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  exec "$@"
fi
unshare -m --propagation private true 2>/dev/null || {
  echo "skipped: as root only with a /dev of its own (unshare -m)"
  exit 77
}
exec unshare -m --propagation private bash -c '
  set -e
  mount -t tmpfs -o mode=755,size=1m tmpfs /dev
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 666 "/dev/$name" c "$major" "$minor"
  done
  ln -s /proc/self/fd /dev/fd
  ln -s /proc/self/fd/0 /dev/stdin
  ln -s /proc/self/fd/1 /dev/stdout
  ln -s /proc/self/fd/2 /dev/stderr
  exec "$@"' private_devices "$@"
