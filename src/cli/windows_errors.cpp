// SPDX-License-Identifier: MIT
#include "windows_errors.hpp"

#include <cerrno>

namespace morlen::platform::windows_errors {

// A pure lookup that neither reads nor sets errno, so a code saved earlier can be passed in.
// Several Win32 codes share one errno, so the result cannot be turned back. ERROR_SUCCESS has no
// case and gives EIO, not 0.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_INVALID_NAME:  // a character that no name may hold (out?.mln, *, <)
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_PIPE_BUSY:  // every instance of a named pipe taken
      return EBUSY;
    case ERROR_BAD_DEV_TYPE:
      return ENODEV;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    // Despite its name, ERROR_NO_DATA also reports a pipe that is being closed, hence its place
    // beside the broken pipe.
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:  // wine's word for a Unix pipe without a reader
      return EPIPE;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

// Call it straight after the failed Win32 call, since a later one may overwrite the thread's last
// error.
void set_errno_from_last_error() {
  errno = errno_of(GetLastError());
}

// Both codes are tested before the table, which would turn ERROR_ACCESS_DENIED into EACCES and
// ERROR_INVALID_FUNCTION into EIO. Others pass through: ERROR_BROKEN_PIPE still gives EPIPE.
int errno_of_transfer(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ? EBADF : errno_of(error);
}

}  // namespace morlen::platform::windows_errors
