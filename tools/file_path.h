// File names as the tool holds them, UTF-8 bytes (on Linux the bytes given;
// on Windows the tool's code page is UTF-8), and as std::filesystem takes
// them, which on Windows reads a narrow name in another code page.
#pragma once

#include <filesystem>
#include <string>

namespace tool {

inline std::filesystem::path FilePath(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

inline std::string FileName(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace tool
