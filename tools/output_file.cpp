// Where an output path leads, and what it must not be.
#include <filesystem>
#include <system_error>

#include "platform/support/input_file.h"
#include "tools/command.h"
#include "tools/file_path.h"

namespace tool {

std::string ResolveOutput(const std::string& given, const std::vector<InputFile>& inputs, std::string* target) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A link is followed, so that the file it names is replaced and the link
    // stays; a dangling one leads to the path it names.
    fs::path path = FilePath(given);
    for (int hops = 0; fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
        if (hops == 40) return given + ": too many levels of symbolic links";
        fs::path next = fs::read_symlink(path, ec);
        if (ec) return given + ": cannot follow the link (" + ec.message() + ")";
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    const std::string resolved = FileName(path);
    if (std::string kind = platform::NotRegularFileText(resolved); !kind.empty()) {
        if (kind == "is a block device")
            return given + ": is a block device; a floppy is written by bootdisk or bootdisk-tool write, not by -o";
        return given + ": " + kind + ", not a regular file";
    }
    if (fs::exists(path, ec)) {
        for (const InputFile& input : inputs) {
            if (fs::equivalent(path, FilePath(input.path), ec) && !ec) return given + ": is " + input.what + ", which is only read";
        }
    }
    *target = resolved;
    return "";
}

}  // namespace tool
