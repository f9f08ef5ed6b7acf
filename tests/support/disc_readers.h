// A CD image read by four readers nobody here wrote: isoinfo, xorriso, bsdtar
// and 7z, each through the Joliet tree and the primary one where it can.
#pragma once

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace testing_support {

// One file of the root directory.
struct DiscFile {
    std::string joliet;   // the Joliet name as a reader shows it, UTF-8
    std::string primary;  // the primary identifier with its ";1"; empty: any distinct name
    Bytes data;
};

// Every reader lists exactly these files in the root directory of the Joliet
// tree and of the primary tree (7z shows only the Joliet one) and gives back
// each file's bytes. The four programs are required (REQUIRE_PROGRAM); what
// a reader gets wrong is a test failure naming the reader.
void ExpectDiscReadable(const std::string& disc, const std::vector<DiscFile>& files);

// The CD files of an archive: names 5000 + k and contents 5100 + k up to the
// first missing one, looked up as the program does (the lookups wait on the
// clock, virtual time keeps them short).
struct ArchiveCdFile {
    std::string name;
    Bytes data;
};
std::vector<ArchiveCdFile> ArchiveCdFiles(const std::string& archivePath);

// A name whose bytes stand for the characters U+0000 to U+00FF, in UTF-8.
std::string Latin1ToUtf8(const std::string& name);

}  // namespace testing_support
