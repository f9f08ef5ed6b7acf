// The manifest of `bootdisk-tool pack` on arbitrary text, with the files it
// names in a temporary folder: an error names the manifest and a line of
// it, and the whole pack command agrees with the parser: it fails when the
// parser does and leaves nothing behind, else writes exactly the archive of
// what the parser read.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/command.h"
#include "tools/manifest.h"

namespace {

struct Folder {
    std::string path;
    std::string manifest;
    std::string output;
};

void Put(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
    if (!out) std::abort();
}

const Folder& TheFolder() {
    // Never destroyed: the handler at exit still needs it.
    static const Folder* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bootdisk-manifest-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        auto* made = new Folder{pattern, pattern + "/in.manifest", pattern + "/out.dat"};
        const Folder& f = *made;
        std::string bytes;
        for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
        Put(f.path + "/a.bin", bytes);
        Put(f.path + "/empty", "");
        if (::mkdir((f.path + "/sub").c_str(), 0755) != 0) std::abort();
        Put(f.path + "/sub/b.txt", "hello\n");
        std::atexit([] {
            const Folder& f = TheFolder();
            for (const char* name : {"/a.bin", "/empty", "/sub/b.txt", "/in.manifest", "/out.dat"})
                ::unlink((f.path + name).c_str());
            ::rmdir((f.path + "/sub").c_str());
            ::rmdir(f.path.c_str());
        });
        return made;
    }();
    return *folder;
}

// Paths stay inside the folder: none is absolute or climbs out of it.
bool StaysInside(const std::string& text) {
    if (text.find("..") != std::string::npos) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '/') continue;
        if (i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '<') return false;
    }
    return true;
}

// Only the files the folder was made with, the manifest and the archive.
bool OnlyOwnFiles(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    bool own = true;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        own = own && (name == "." || name == ".." || name == "a.bin" || name == "empty" || name == "sub" ||
                      name == "in.manifest" || name == "out.dat");
    }
    ::closedir(dir);
    return own;
}

int RunPack(const Folder& folder) {
    for (const tool::Command& command : tool::Commands())
        if (std::strcmp(command.name, "pack") == 0) {
            tool::Given given;
            if (!tool::ParseArguments(command, {folder.manifest, "-o", folder.output}, &given)) std::abort();
            return command.run(given);
        }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Quiet();
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!StaysInside(text)) return 0;
    const Folder& folder = TheFolder();

    std::istringstream in(text);
    std::vector<tool::PackedEntry> entries;
    std::string error;
    bool parsed = tool::ParseManifest(folder.manifest, in, {folder.path}, &entries, &error);
    std::string archive;
    if (parsed) {
        if (!tool::BuildArchive(folder.manifest, entries, &archive, &error)) std::abort();
    } else {
        size_t lines = 1;
        for (char c : text) lines += c == '\n';
        char* end = nullptr;
        unsigned long line = error.rfind(folder.manifest + ":", 0) == 0
                                 ? std::strtoul(error.c_str() + folder.manifest.size() + 1, &end, 10)
                                 : 0;
        if (line < 1 || line > lines || std::strncmp(end, ": ", 2) != 0) std::abort();
    }

    Put(folder.manifest, text);
    int status = RunPack(folder);
    std::ifstream written(folder.output, std::ios::binary);
    if (parsed) {
        std::ostringstream all;
        all << written.rdbuf();
        if (status != 0 || all.str() != archive) std::abort();
    } else if (status == 0 || written) {
        std::abort();
    }
    if (!OnlyOwnFiles(folder.path)) std::abort();
    ::unlink(folder.output.c_str());
    return 0;
}
