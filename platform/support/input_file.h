// Files the programs read as input (an archive, a manifest and its files, a
// machine file, a script): opened without waiting on them, and only when
// they are regular files, so that a FIFO, a device or a folder is a clear
// error instead of a hang or an endless read.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// What an existing path is when it is no regular file, for a message:
// "is a folder", "is a FIFO", "is a socket", "is a character device",
// "is a block device"; empty for a regular file or a path that cannot be
// looked at.
std::string NotRegularFileText(const std::string& path);

// The system's words for an error code: strerror of errno here, the
// message of the Win32 error on Windows. Never "Success".
std::string SystemErrorText(int error);

// Reads the whole of a regular file into data. A file larger than `limit`
// bytes is refused from its size before it is read. On failure `why` is
// "cannot open (REASON)", "is a FIFO" and the like, or "is N bytes, more
// than LIMIT".
bool ReadRegularFile(const std::string& path, uint64_t limit, std::string* data, std::string* why);

}  // namespace platform
