// bootdisk-tool's command line: --version and help, the composer's and the
// builder's trace only with -v (on standard error), and SOURCE_DATE_EPOCH as
// the time stamp of both images, read back by mtools, isoinfo and xorriso.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/support/support.h"

using namespace testing_support;

namespace {

const std::string kTool = BOOTDISK_TOOL;

CommandResult Tool(const std::string& args, const std::string& env = "") {
    return RunShell(env + " " + Quote(kTool) + " " + args);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ToolCommandLine, VersionAndOneHelpLinePerCommand) {
    CommandResult version = Tool("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "bootdisk-tool " BOOTDISK_VERSION "\n");
    CommandResult help = Tool("help");
    ASSERT_EQ(help.exitCode, 0) << help.err;
    for (const char* command : {"pack", "list", "get", "floppy", "iso"}) {
        const std::regex line("  " + std::string(command) + " .*\\S  +[a-z].*");
        std::vector<std::string> lines = Lines(help.out);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return std::regex_match(l, line); }),
                  1)
            << command << "\n" << help.out;
    }
    // A call too long for the column: what it does on the next line.
    for (const char* command : {"drives", "write", "verify", "burn"}) {
        const std::regex call("\n  " + std::string(command) + " [^\n]*\\S(  +|\n {20,})[a-z][^\n]*\n");
        EXPECT_TRUE(std::regex_search(help.out, call)) << command << "\n" << help.out;
    }
    for (const std::string& line : Lines(help.out)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(ToolCommandLine, HelpListsTheCommandsInOneOrder) {
    CommandResult help = Tool("help");
    ASSERT_EQ(help.exitCode, 0) << help.err;
    std::vector<std::string> order;
    for (const std::string& line : Lines(help.out))
        if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') order.push_back(line.substr(2, line.find(' ', 2) - 2));
    EXPECT_EQ(order, (std::vector<std::string>{"pack", "list", "get", "floppy", "iso", "drives", "write", "verify", "burn"})) << help.out;
}

// list shows each text in the terminal's characters, decoded from the code
// page (Windows-1252 unless --codepage names another); get keeps the bytes.
TEST(ToolCommandLine, ListDecodesTheTextsForTheTerminal) {
    TempDir dir;
    const std::string text = "Gr\xFC\xDF \x80 \x9D \xE8\x01";
    const std::string archive = ArchiveBuilder().Add(1000, text).WriteTo(dir / "a.dat");
    struct Case {
        const char* locale;
        const char* options;
        const char* shown;
    };
    const Case cases[] = {
        {"C.UTF-8", "", "\"Gr\u00FC\u00DF \u20AC \\x9D \u00E8\\x01\""},
        {"C.UTF-8", "--codepage 1250", "\"Gr\u00FC\u00DF \u20AC \u0165 \u010D\\x01\""},
        {"C", "", "\"Gr?? ? \\x9D ?\\x01\""},
    };
    for (const Case& c : cases) {
        CommandResult r = Tool(std::string("list ") + c.options + " " + Quote(archive), std::string("LC_ALL=") + c.locale);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.substr(r.out.find('"')), std::string(c.shown) + "\n") << c.locale << " " << c.options;
    }
    EXPECT_EQ(Tool("get " + Quote(archive) + " 1000").out, text);
    CommandResult grep = RunShell("LC_ALL=C.UTF-8 " + Quote(kTool) + " list " + Quote(archive) + " | LC_ALL=C.UTF-8 grep -c Gr");
    EXPECT_EQ(grep.out, "1\n") << "grep takes the listing for text";
    for (const char* bad : {"4711", "0", "x", ""}) {
        CommandResult r = Tool("list --codepage " + Quote(bad) + " " + Quote(archive));
        EXPECT_EQ(r.exitCode, 1) << bad;
        EXPECT_EQ(r.err, "bootdisk-tool: --codepage " + std::string(bad) + ": not a code page known here\n");
    }
}

// --- the trace lines ----------------------------------------------------------

struct TraceCase {
    const char* name;
    const char* command;   // with -a ARCHIVE -o OUT appended
    bool verbose;
    bool failing;          // the output's folder is missing: the image is made, then not written
    const char* out;       // standard output, a regular expression
    const char* traceLine; // a line standard error must hold, or null for none at all
};

class ToolTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(ToolTrace, OnlyWithVerboseAndThenOnStandardError) {
    const TraceCase& c = GetParam();
    TempDir dir;
    const std::string output = c.failing ? dir / "missing/out.img" : dir / "out.img";
    CommandResult r = Tool(std::string(c.command) + (c.verbose ? " -v" : "") + " -a " + Quote(SAMPLE_ARCHIVE) +
                           " -o " + Quote(output));
    EXPECT_EQ(r.exitCode, c.failing ? 1 : 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
    std::vector<std::string> err = Lines(r.err);
    if (c.traceLine) {
        EXPECT_NE(std::find(err.begin(), err.end(), c.traceLine), err.end()) << r.err;
    } else if (!c.failing) {
        EXPECT_EQ(r.err, "");
    }
    if (c.failing) {
        EXPECT_EQ(std::find(err.begin(), err.end(), "done"), err.end()) << r.err;
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back(), "bootdisk-tool: " + output + ": cannot create (No such file or directory)") << r.err;
    } else if (c.verbose) {
        EXPECT_EQ(std::count(err.begin(), err.end(), "done"), 1) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolTrace,
    ::testing::Values(TraceCase{"floppy", "floppy", false, false, "cylinders: [0-9]+ of 80\n", nullptr},
                      TraceCase{"floppy_verbose", "floppy", true, false, "cylinders: [0-9]+ of 80\n", "done"},
                      TraceCase{"iso", "iso", false, false, "", nullptr},
                      TraceCase{"iso_verbose", "iso", true, false, "", "Primary Volume Descriptor"},
                      TraceCase{"floppy_failing", "floppy", false, true, "", nullptr},
                      TraceCase{"floppy_failing_verbose", "floppy", true, true, "", nullptr},
                      TraceCase{"iso_failing", "iso", false, true, "", nullptr},
                      TraceCase{"iso_failing_verbose", "iso", true, true, "", "Primary Volume Descriptor"}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

// --- SOURCE_DATE_EPOCH -------------------------------------------------------

// 2009-02-13 23:31:30 UTC: an even second, which FAT times hold exactly.
constexpr const char* kEpoch = "1234567890";

TEST(SourceDateEpoch, TwoRunsGiveTheSameBytesStampedWithIt) {
    REQUIRE_PROGRAMS("mdir", "isoinfo", "xorriso");
    TempDir dir;
    const std::string env = std::string("SOURCE_DATE_EPOCH=") + kEpoch;
    for (const char* command : {"floppy", "iso"}) {
        for (const char* out : {"1", "2"}) {
            CommandResult r = Tool(std::string(command) + " -a " + Quote(SAMPLE_ARCHIVE) + " -o " +
                                   Quote(dir / (std::string(command) + out)), env);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        EXPECT_TRUE(ReadFileBytes(dir / (std::string(command) + "1")) == ReadFileBytes(dir / (std::string(command) + "2")))
            << command;
    }
    // Both files the composer adds.
    CommandResult listing = RunShell("mdir -a -i " + Quote(dir / "floppy1") + " ::");
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    const std::regex stamped(R"((KERNEL +MAP|README +TXT) +[0-9]+ 2009-02-13 +23:31 *)");
    int files = 0;
    for (const std::string& line : Lines(listing.out)) files += std::regex_match(line, stamped);
    EXPECT_EQ(files, 2) << listing.out;
    // The four times of the primary volume descriptor, and every file of both trees.
    CommandResult pvd = RunShell("xorriso -indev " + Quote(dir / "iso1") + " -pvd_info 2>&1");
    for (const char* field : {"Creation Time", "Modif. Time", "Expir. Time", "Eff. Time"})
        EXPECT_TRUE(std::regex_search(pvd.out, std::regex(std::string(field) + R"( *: 2009021323313000)")))
            << field << "\n" << pvd.out;
    for (const char* tree : {"", "-J "}) {
        CommandResult l = RunShell(std::string("isoinfo ") + tree + "-l -i " + Quote(dir / "iso1"));
        int listed = 0, dated = 0;
        for (const std::string& line : Lines(l.out)) {
            if (line.rfind("----------", 0) != 0) continue;
            ++listed;
            dated += line.find(" Feb 13 2009 ") != std::string::npos;
        }
        EXPECT_GT(listed, 0) << l.out;
        EXPECT_EQ(dated, listed) << tree << "\n" << l.out;
    }
}

TEST(SourceDateEpoch, AValueThatIsNoTimeIsRefused) {
    TempDir dir;
    // Not digits, negative, before 1980, after 2107, empty.
    for (const char* value : {"soon", "-1", "1.5", "1e9", "315532799", "4354819200", "99999999999999999999", ""}) {
        for (const char* command : {"floppy", "iso"}) {
            CommandResult r = Tool(std::string(command) + " -a " + Quote(SAMPLE_ARCHIVE) + " -o " + Quote(dir / "out"),
                                   "SOURCE_DATE_EPOCH=" + Quote(value));
            EXPECT_EQ(r.exitCode, 1) << value;
            EXPECT_EQ(r.out, "") << value;
            EXPECT_EQ(r.err.rfind("bootdisk-tool: SOURCE_DATE_EPOCH is '" + std::string(value) + "'", 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "out")) << value;
        }
    }
    // The first and the last second that both images can hold.
    for (const char* value : {"315532800", "4354819199"}) {
        CommandResult r = Tool("floppy -a " + Quote(SAMPLE_ARCHIVE) + " -o " + Quote(dir / "out"),
                               "SOURCE_DATE_EPOCH=" + std::string(value));
        EXPECT_EQ(r.exitCode, 0) << value << ": " << r.err;
    }
}

// --- bash completion -----------------------------------------------------------

struct Completion {
    const char* name;
    const char* line;      // the words typed, the last one being completed
    const char* expected;  // the completions, one per line
};

class ToolCompletion : public ::testing::TestWithParam<Completion> {};

// The installed completion, driven by Debian's bash-completion.
TEST_P(ToolCompletion, OffersTheCommandsAndTheirOptions) {
    const Completion& c = GetParam();
    const std::string library = "/usr/share/bash-completion/bash_completion";
    REQUIRE_THAT(std::filesystem::exists(library), "bash-completion (" + library + ")");
    const std::string script = "source " + library + "; source " +
                               Quote(std::string(BOOTDISK_SOURCE_DIR) + "/tools/completion/bootdisk-tool") +
                               "; COMP_LINE=" + Quote(c.line) + "; COMP_POINT=${#COMP_LINE};"
                               " read -ra COMP_WORDS <<<\"$COMP_LINE\"; [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('');"
                               " COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _bootdisk_tool;"
                               " printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
    CommandResult r = RunShell("bash -c " + Quote(script));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.expected) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Words, ToolCompletion,
    ::testing::Values(
        Completion{"Commands", "bootdisk-tool ",
                   "--version\nburn\ndrives\nfloppy\nget\nhelp\niso\nlist\npack\nverify\nwrite\n"},
        Completion{"OneCommand", "bootdisk-tool wr", "write\n"},
        Completion{"WriteOptions", "bootdisk-tool write --", "--format\n--no-ask-password\n--yes\n"},
        Completion{"BurnOptions", "bootdisk-tool burn -a x.dat -", "--yes\n-a\n"},
        Completion{"FloppyOptions", "bootdisk-tool floppy -", "-a\n-o\n-v\n"},
        Completion{"VerifyDrive", "bootdisk-tool verify B", "B:\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
