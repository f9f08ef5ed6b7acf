/*
 * Turns errno values into Windows error codes through one switch. Several errnos share a code, so
 * the errno cannot be had back from it.
 */
#include "platform/support/errors.h"

#include <cerrno>

namespace platform {

DWORD ErrorFromErrno(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EEXIST: return ERROR_FILE_EXISTS;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        // EAGAIN has the same value on Linux and lands here too; a case of its own would not
        // compile.
        case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
        case EBUSY: return ERROR_SHARING_VIOLATION;
        case ENOSPC: return ERROR_DISK_FULL;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENXIO:
        case ENOMEDIUM: return ERROR_NOT_READY;
        case EIO: return ERROR_GEN_FAILURE;
        // An errno without a case becomes a general failure, so a nonzero err never reads as
        // success.
        default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace platform
