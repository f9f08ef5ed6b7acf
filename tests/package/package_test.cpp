// The Debian package of this build, made by CPack as scripts/package makes
// it, read back by dpkg-deb and apt-get: every installed file under /usr,
// the dependencies dpkg-shlibdeps found, and an install that resolves.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/support/support.h"

using namespace testing_support;

namespace {

TEST(DebianPackage, HoldsTheInstalledFilesUnderUsrAndInstalls) {
    REQUIRE_PROGRAMS("cpack", "dpkg-deb", "dpkg-shlibdeps", "dpkg-parsechangelog", "apt-get", "groff", "appstreamcli");
    TempDir dir;
    // cpack reads its configuration from the folder it runs in, hence the cd. With -B the package
    // lands in the temporary folder and not in the build tree.
    CommandResult made = RunShell("cd " + Quote(BOOTDISK_BINARY_DIR) + " && cpack -G DEB -B " + Quote(dir.path()));
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    // What dpkg prints ends in a newline, so deb ends in "_amd64\n" on an amd64 machine. The next
    // line cuts that one character before it adds ".deb".
    const std::string deb = dir / ("bootdisk_" BOOTDISK_VERSION "_" + RunShell("dpkg --print-architecture").out);
    const std::string package = deb.substr(0, deb.size() - 1) + ".deb";
    ASSERT_TRUE(std::filesystem::exists(package)) << made.out;

    CommandResult contents = RunShell("dpkg-deb -c " + Quote(package));
    ASSERT_EQ(contents.exitCode, 0) << contents.err;
    std::set<std::string> files;
    std::istringstream lines(contents.out);
    for (std::string line; std::getline(lines, line);) {
        // The listing looks like that of tar -tv, with the path as the last field. Cutting at the
        // last space therefore needs paths that hold no spaces.
        std::string path = line.substr(line.rfind(' ') + 1);
        // rfind with position 0 can match only at the start, so this is a prefix test. It covers
        // directories as well as files.
        EXPECT_EQ(path.rfind("./usr/", 0), 0u) << line;
        // The mode string opens the line, and its first character is '-' for a regular file.
        // Directories start with 'd' and stay out of the set.
        if (line[0] == '-') files.insert(path);
    }
    // Sets are compared whole, so a file too many fails just as a missing one does, and the order
    // inside the package does not matter.
    EXPECT_EQ(files, (std::set<std::string>{"./usr/bin/bootdisk", "./usr/bin/bootdisk-tool",
                                            "./usr/share/applications/bootdisk.desktop",
                                            "./usr/share/bootdisk/install.dat",
                                            "./usr/share/bash-completion/completions/bootdisk-tool",
                                            "./usr/share/doc/bootdisk/README.md.gz",
                                            "./usr/share/doc/bootdisk/changelog.gz",
                                            "./usr/share/doc/bootdisk/copyright",
                                            "./usr/share/man/man1/bootdisk-tool.1.gz",
                                            "./usr/share/man/man1/bootdisk.1.gz",
                                            "./usr/share/metainfo/org.velk.bootdisk.metainfo.xml",
                                            "./usr/share/pixmaps/bootdisk.xpm"}))
        << contents.out;

    // The menu entry starts the program beside the packaged archive.
    CommandResult entry = RunShell("dpkg-deb --fsys-tarfile " + Quote(package) +
                                   " | tar -xO ./usr/share/applications/bootdisk.desktop");
    // The newlines on both sides pin the whole line: "TryExec=bootdisk" or "Exec=bootdisk %f"
    // would not satisfy the Exec check below.
    EXPECT_NE(entry.out.find("\nPath=/usr/share/bootdisk\n"), std::string::npos) << entry.out;
    EXPECT_NE(entry.out.find("\nExec=bootdisk\n"), std::string::npos) << entry.out;
    // Software centres list the program: its AppStream metainfo validates
    // without a remark, and launches the packaged menu entry.
    const std::string metainfo = dir / "metainfo.xml";
    CommandResult extracted = RunShell("dpkg-deb --fsys-tarfile " + Quote(package) +
                                       " | tar -xO ./usr/share/metainfo/org.velk.bootdisk.metainfo.xml > " +
                                       Quote(metainfo));
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    // --no-net keeps the result independent of the network, and --pedantic also reports the least
    // important remarks. Both streams are merged so that the searches below see all of the output.
    CommandResult valid = RunShell("appstreamcli validate --no-net --pedantic --no-color " + Quote(metainfo) + " 2>&1");
    EXPECT_EQ(valid.exitCode, 0) << valid.out;
    // The full stop matters. A validation that passes with remarks prints a colon and their counts
    // at this place, and still exits with 0.
    EXPECT_NE(valid.out.find("Validation was successful."), std::string::npos) << valid.out;
    EXPECT_EQ(valid.out.find("Validation was successful:"), std::string::npos) << "remarks:\n" << valid.out;
    const Bytes xml = ReadFileBytes(metainfo);
    EXPECT_NE(std::string(xml.begin(), xml.end()).find("<launchable type=\"desktop-id\">bootdisk.desktop</launchable>"),
              std::string::npos);
    // Both manual pages are well formed.
    for (const char* page : {"bootdisk.1.gz", "bootdisk-tool.1.gz"}) {
        // -z suppresses the typeset page and -ww turns on all warnings. groff can warn and still
        // exit with 0, so the error stream has to be empty too.
        CommandResult man = RunShell("dpkg-deb --fsys-tarfile " + Quote(package) + " | tar -xO ./usr/share/man/man1/" +
                                     page + " | gzip -dc | groff -man -ww -z");
        EXPECT_EQ(man.exitCode, 0) << page;
        EXPECT_EQ(man.err, "") << page;
    }

    // The documentation as Debian keeps it: the README whole, a changelog
    // that dpkg reads with this version at its top, a machine-readable
    // copyright file, uncompressed.
    const std::string doc = "dpkg-deb --fsys-tarfile " + Quote(package) + " | tar -xO ./usr/share/doc/bootdisk/";
    CommandResult readme = RunShell(doc + "README.md.gz | gzip -dc");
    // Compared inside EXPECT_TRUE, so a mismatch does not print both files byte by byte.
    EXPECT_TRUE(Bytes(readme.out.begin(), readme.out.end()) == ReadFileBytes(BOOTDISK_SOURCE_DIR "/README.md"));
    // dpkg-parsechangelog gets a file, so the changelog is unpacked into the temporary folder
    // first. -S Version prints that field of the newest entry alone, followed by a newline.
    CommandResult changelog =
        RunShell(doc + "changelog.gz | gzip -dc > " + Quote(dir / "changelog") + " && dpkg-parsechangelog -l " +
                 Quote(dir / "changelog") + " -S Version");
    EXPECT_EQ(changelog.exitCode, 0) << changelog.err;
    EXPECT_EQ(changelog.out, BOOTDISK_VERSION "\n") << changelog.err;
    CommandResult copyright = RunShell(doc + "copyright");
    EXPECT_EQ(copyright.out.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
              0u)
        << copyright.out;
    EXPECT_NE(copyright.out.find("\nFiles: *\n"), std::string::npos) << copyright.out;

    // dpkg-shlibdeps found the libraries the program links.
    CommandResult depends = RunShell("dpkg-deb -f " + Quote(package) + " Depends");
    // Each name is sought as a substring, because Depends adds version bounds and package names
    // may carry suffixes: "libwxgtk3.2" also matches "libwxgtk3.2-1t64".
    for (const char* library : {"libc6", "libstdc++6", "libburn4", "libisofs6", "libwxgtk3.2"})
        EXPECT_NE(depends.out.find(library), std::string::npos) << library << " in " << depends.out;
    // -s only simulates, so it needs no root rights and changes nothing on the machine. The slash
    // in the path makes apt-get take it as a package file and not as a package name.
    CommandResult install = RunShell("apt-get install -s " + Quote(package));
    EXPECT_EQ(install.exitCode, 0) << install.out << install.err;
    EXPECT_NE(install.out.find("Inst bootdisk (" BOOTDISK_VERSION), std::string::npos) << install.out << install.err;
}

}  // namespace
