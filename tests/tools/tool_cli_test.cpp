// bootdisk-tool's command line: --version and help, the composer's and the
// builder's trace only with -v (on standard error), and SOURCE_DATE_EPOCH as
// the time stamp of both images, read back by mtools, isoinfo and xorriso.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/support/support.h"

using namespace testing_support;

namespace {

// Runs the built tool as a separate process through a shell and judges it by what a user sees:
// exit status, standard output, standard error and the files it leaves. Each call goes through
// RunShell, in most tests by way of Tool, and a fresh TempDir holds the files of a test that makes
// or looks for any. Tables of cases drive the checks, either in a loop inside a test or as
// parameterized tests whose cases run and fail one by one. Outside programs such as groff, mdir
// and isoinfo read results back, so the tool is not its own witness.
const std::string kTool = BOOTDISK_TOOL;

// Both parameters are pasted into the shell line unquoted. So args can carry '' for an empty
// argument, but a path must go through Quote first, and env may be an assignment such as LC_ALL=C
// or a whole "cd DIR &&" that moves the tool into a folder.
CommandResult Tool(const std::string& args, const std::string& env = "") {
    return RunShell(env + " " + Quote(kTool) + " " + args);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Newlines are dropped and a final one adds no empty line: "a\n\nb\n" gives "a", "" and "b", and
// empty text gives an empty vector. Tests rely on that when they look at the last line of standard
// error.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ToolCommandLine, VersionAndOneHelpLinePerCommand) {
    CommandResult version = Tool("--version");
    EXPECT_EQ(version.exitCode, 0);
    // The three literals are joined at compile time, so BOOTDISK_VERSION must be defined as a
    // quoted string.
    EXPECT_EQ(version.out, "bootdisk-tool " BOOTDISK_VERSION "\n");
    CommandResult help = Tool("help");
    ASSERT_EQ(help.exitCode, 0) << help.err;
    for (const char* command : {"pack", "list", "get", "floppy", "iso"}) {
        // regex_match must cover the whole line: two blanks, the command, its arguments, a gap of
        // two or more blanks, then a description starting in lower case. A count of 1 also catches
        // a command listed twice.
        const std::regex line("  " + std::string(command) + " .*\\S  +[a-z].*");
        std::vector<std::string> lines = Lines(help.out);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return std::regex_match(l, line); }),
                  1)
            << command << "\n" << help.out;
    }
    // A call too long for the column: what it does on the next line.
    for (const char* command : {"drives", "write", "verify", "burn"}) {
        // The description may follow on the same line or on the next one, indented by at least 20
        // blanks. The pattern therefore spans a newline and is searched in the whole text, not
        // line by line.
        const std::regex call("\n  " + std::string(command) + " [^\n]*\\S(  +|\n {20,})[a-z][^\n]*\n");
        EXPECT_TRUE(std::regex_search(help.out, call)) << command << "\n" << help.out;
    }
    for (const std::string& line : Lines(help.out)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(ToolCommandLine, HelpListsTheCommandsInOneOrder) {
    CommandResult help = Tool("help");
    ASSERT_EQ(help.exitCode, 0) << help.err;
    std::vector<std::string> order;
    // A command's line is indented by exactly two blanks; deeper lines, such as wrapped
    // descriptions and the exit status rows, are passed over. In "  pack MANIFEST" the next blank
    // is at 6, so 6 - 2 = 4 characters from position 2 give "pack".
    for (const std::string& line : Lines(help.out))
        if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') order.push_back(line.substr(2, line.find(' ', 2) - 2));
    EXPECT_EQ(order, (std::vector<std::string>{"pack", "list", "get", "floppy", "iso", "drives", "write", "verify", "burn"})) << help.out;
}

// Each command's help, by three calls alike: its usage, each of its options
// and arguments, on standard output with exit status 0.
TEST(ToolCommandLine, EachCommandsHelpNamesItsUsageOptionsAndArguments) {
    // Each word must start a help row, two blanks in, and be followed by its description. An
    // option is listed together with the name of its value, as the row shows it.
    struct Case {
        const char* command;
        std::vector<const char*> words;  // options and arguments its help names
    } cases[] = {
        {"pack", {"MANIFEST", "-o install.dat", "-L DIR"}},
        {"list", {"install.dat", "--codepage N"}},
        {"get", {"install.dat", "ID"}},
        {"floppy", {"-v", "-a install.dat", "-o floppy.img"}},
        {"iso", {"-v", "-a install.dat", "-o cd.iso"}},
        {"drives", {"-a install.dat"}},
        {"write", {"DRIVE", "-a install.dat", "--yes", "--format"}},
        {"verify", {"DRIVE", "-a install.dat"}},
        {"burn", {"RECORDER", "-a install.dat", "--yes"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string command = c.command;
        CommandResult help = Tool(command + " --help");
        EXPECT_EQ(help.exitCode, 0) << command << help.err;
        EXPECT_EQ(help.err, "") << command;
        // rfind with position 0 tests only the start of the text, so this reads as "starts with".
        // It is an ASSERT because the checks after it make no sense on some other text.
        ASSERT_EQ(help.out.rfind("usage: bootdisk-tool " + command + " ", 0), 0u) << help.out;
        // The dots are escaped before the word becomes a pattern, so install.dat turns into
        // install\.dat and matches only a real dot. The gap of two blanks ends the name, so a
        // longer option with the same beginning does not pass.
        for (const char* word : c.words)
            EXPECT_TRUE(std::regex_search(help.out, std::regex("\n  " + std::regex_replace(word, std::regex("[.]"), "\\.") +
                                                               "  +[A-Za-z(]")))
                << command << ": " << word << "\n" << help.out;
        EXPECT_TRUE(Contains(help.out, "\n  -h, --help")) << help.out;
        for (const std::string& line : Lines(help.out)) EXPECT_LE(line.size(), 80u) << line;
        // -h, help COMMAND, and --help after the other arguments are the same.
        for (const std::string& call : {command + " -h", "help " + command, command + " a b -a x --help"}) {
            // The call runs inside the empty folder, so that a file made by mistake shows up in
            // the check at the end. The third form has arguments that drives, for one, would
            // refuse as too many; --help has to win over that.
            CommandResult again = Tool(call, "cd " + Quote(dir.path()) + " &&");
            EXPECT_EQ(again.exitCode, 0) << call;
            EXPECT_EQ(again.out, help.out) << call;
        }
    }
    // After --, --help is an argument: list looks for the archive of that name.
    CommandResult file = Tool("list -- --help", "cd " + Quote(dir.path()) + " &&");
    // Status 1, not 2: the command line itself is right and only the file is missing. The name at
    // the start of the message proves that --help was taken as an argument.
    EXPECT_EQ(file.exitCode, 1);
    EXPECT_EQ(file.err.rfind("bootdisk-tool: --help: ", 0), 0u) << file.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is made";
}

// Every usage error is one line naming what is wrong, and exit status 2;
// nothing is read or made.
TEST(ToolCommandLine, UsageErrorsNameWhatIsWrongWithExitStatus2) {
    // args is shell text, so '' in it reaches the tool as an empty argument. error is the full
    // message without the leading "bootdisk-tool: " and the newline, which the loop adds.
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {"write --yse", "unknown option --yse (bootdisk-tool write --help shows its options)"},
        {"list -x a.dat", "unknown option -x (bootdisk-tool list --help shows its options)"},
        {"write -a x.dat -a y.dat", "-a given twice"},
        {"burn --yes --yes", "--yes given twice"},
        {"floppy -v -v -o f.img", "-v given twice"},
        {"floppy -o", "-o needs a file name"},
        {"floppy -a '' -o f.img", "-a needs a file name"},
        {"pack m.txt -o a.dat -L", "-L needs a folder name"},
        {"list --codepage", "--codepage needs a number"},
        {"iso", "-o cd.iso is needed: usage: bootdisk-tool iso [-v] [-a install.dat] -o cd.iso"},
        {"get a.dat", "an argument is missing: usage: bootdisk-tool get install.dat ID"},
        {"verify A: B:", "'B:' is one argument too many: usage: bootdisk-tool verify [-a install.dat] [DRIVE]"},
        {"drives x", "'x' is one argument too many: usage: bootdisk-tool drives [-a install.dat]"},
        {"get a.dat x", "id 'x' is not a number from 0 to 65535"},
        {"frobnicate", "unknown command 'frobnicate' (try bootdisk-tool help)"},
        {"help frobnicate", "unknown command 'frobnicate' (try bootdisk-tool help)"},
        {"help write burn", "usage: bootdisk-tool help [COMMAND]"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // None of the files named in the table exist in this folder. A command that opened its
        // input before checking its arguments would report the file instead and fail the
        // comparison.
        CommandResult r = Tool(c.args, "cd " + Quote(dir.path()) + " &&");
        EXPECT_EQ(r.exitCode, 2) << c.args << ": " << r.err;
        // Comparing all of standard error, not a part of it, is what holds the tool to a single
        // line.
        EXPECT_EQ(r.err, "bootdisk-tool: " + std::string(c.error) + "\n") << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is made";
    // No command at all: the help, on standard error.
    CommandResult none = Tool("");
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.out, "");
    // Only the stream and the status differ from a plain help call; the text has to be the same.
    EXPECT_EQ(none.err, Tool("help").out);
}

// One table of exit codes: help's rows are the manual's, word for word.
TEST(ToolCommandLine, HelpAndTheManualGiveOneExitStatusTable) {
    REQUIRE_PROGRAM("groff");
    const std::string help = Tool("help").out;
    std::vector<std::pair<std::string, std::string>> rows;
    // A row is four blanks, a code made of digits, + or N, blanks, and the meaning up to the end
    // of the line. The match stops before the newline, which leaves it there to begin the match of
    // the next row.
    const std::regex row("\n    ([0-9+N]+) +([^\n]+)");
    for (std::sregex_iterator it(help.begin(), help.end(), row), end; it != end; ++it) rows.emplace_back((*it)[1], (*it)[2]);
    // Without this count, a change in the layout of the help could leave rows empty and the loop
    // below would pass with nothing compared. A new exit status needs a new number here.
    EXPECT_EQ(rows.size(), 4u) << help;
    // The options after -P go to groff's terminal driver and turn off colour, bold, underline and
    // overstriking. Otherwise control characters would stand between the letters and the search
    // would miss words.
    CommandResult man = RunShell("groff -man -Tutf8 -P-cbou " + Quote(std::string(BOOTDISK_SOURCE_DIR) + "/man/bootdisk-tool.1"));
    ASSERT_EQ(man.exitCode, 0) << man.err;
    // The section's words, in one line.
    std::string section = man.out.substr(man.out.find("\nEXIT STATUS\n"));
    // Were there no FILES heading, find would give npos and substr would keep the rest of the
    // page.
    section = section.substr(0, section.find("\nFILES\n"));
    // groff fills paragraphs and breaks lines to fit the width. Turning each run of white space
    // into one blank lets a meaning that wraps in the manual match the row from the help.
    section = std::regex_replace(section, std::regex("[\\s\u2010-]+"), " ");
    size_t from = 0;
    for (const auto& [code, meaning] : rows) {
        // The search starts where the last row was found, so the manual must give the codes in the
        // order of the help. The blanks around the code keep 1 from matching inside 12. When a row
        // is not found, from stays put and the later rows are still checked.
        size_t at = section.find(" " + code + " " + std::regex_replace(meaning, std::regex("\\s+"), " "), from);
        EXPECT_NE(at, std::string::npos) << code << " " << meaning << "\n" << section;
        if (at != std::string::npos) from = at;
    }
}

// list shows each text in the terminal's characters, decoded from the code
// page (Windows-1252 unless --codepage names another); get keeps the bytes.
TEST(ToolCommandLine, ListDecodesTheTextsForTheTerminal) {
    TempDir dir;
    // Chosen so that the code pages differ: in Windows-1252 the byte 9D has no character and E8 is
    // è, while in Windows-1250 they are ť and č. FC, DF and 80 are the same in both, and 01 is a
    // control character.
    const std::string text = "Gr\xFC\xDF \x80 \x9D \xE8\x01";
    const std::string archive = ArchiveBuilder().Add(1000, text).WriteTo(dir / "a.dat");
    struct Case {
        const char* locale;
        const char* options;
        const char* shown;
    };
    // A byte without a character and a control character are shown as \x and two hex digits in any
    // locale. The C locale adds a second rule: a character that was decoded but that the terminal
    // cannot show becomes a question mark.
    const Case cases[] = {
        {"C.UTF-8", "", "\"Gr\u00FC\u00DF \u20AC \\x9D \u00E8\\x01\""},
        {"C.UTF-8", "--codepage 1250", "\"Gr\u00FC\u00DF \u20AC \u0165 \u010D\\x01\""},
        {"C", "", "\"Gr?? ? \\x9D ?\\x01\""},
    };
    for (const Case& c : cases) {
        // LC_ALL overrides LANG and the other LC_ variables, so the locale of the machine running
        // the test has no say.
        CommandResult r = Tool(std::string("list ") + c.options + " " + Quote(archive), std::string("LC_ALL=") + c.locale);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Compares from the first quotation mark on, which skips the columns before the text. The
        // archive has one entry, so the rest of the output is that one text and its newline.
        EXPECT_EQ(r.out.substr(r.out.find('"')), std::string(c.shown) + "\n") << c.locale << " " << c.options;
    }
    // The output must equal the stored bytes exactly, without even a newline added.
    EXPECT_EQ(Tool("get " + Quote(archive) + " 1000").out, text);
    CommandResult grep = RunShell("LC_ALL=C.UTF-8 " + Quote(kTool) + " list " + Quote(archive) + " | LC_ALL=C.UTF-8 grep -c Gr");
    EXPECT_EQ(grep.out, "1\n") << "grep takes the listing for text";
    // A code page that is none is a usage error.
    for (const char* bad : {"4711", "0", "x"}) {
        // 4711 and 0 are numbers but no known code page, and x is no number; all three get the
        // same message. An empty value, tested below, counts as a missing one instead.
        CommandResult r = Tool("list --codepage " + Quote(bad) + " " + Quote(archive));
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_EQ(r.err, "bootdisk-tool: --codepage " + std::string(bad) + ": not a code page known here\n");
    }
    CommandResult none = Tool("list --codepage '' " + Quote(archive));
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err, "bootdisk-tool: --codepage needs a number\n");
}

// --- the trace lines ----------------------------------------------------------

struct TraceCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    const char* command;   // with -a ARCHIVE -o OUT appended
    bool verbose;
    bool failing;          // the output's folder is missing: the image is made, then not written
    // Must match the whole output, so an empty pattern demands that nothing is printed.
    const char* out;       // standard output, a regular expression
    const char* traceLine; // a line standard error must hold, or null for none at all
};

class ToolTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(ToolTrace, OnlyWithVerboseAndThenOnStandardError) {
    const TraceCase& c = GetParam();
    TempDir dir;
    // Nothing creates the folder "missing", so opening the output fails however the test is run,
    // even by root.
    const std::string output = c.failing ? dir / "missing/out.img" : dir / "out.img";
    CommandResult r = Tool(std::string(c.command) + (c.verbose ? " -v" : "") + " -a " + Quote(SAMPLE_ARCHIVE) +
                           " -o " + Quote(output));
    EXPECT_EQ(r.exitCode, c.failing ? 1 : 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
    std::vector<std::string> err = Lines(r.err);
    if (c.traceLine) {
        // Compares whole lines; a trace line that merely contains the text does not count.
        EXPECT_NE(std::find(err.begin(), err.end(), c.traceLine), err.end()) << r.err;
    } else if (!c.failing) {
        // A failing run is left out here because its error message goes to standard error as well;
        // the block below checks that message.
        EXPECT_EQ(r.err, "");
    }
    if (c.failing) {
        // "done" may only appear once the image is written. The rest of the trace can come
        // earlier: iso_failing_verbose expects its descriptor line although the write fails.
        EXPECT_EQ(std::find(err.begin(), err.end(), "done"), err.end()) << r.err;
        // back() on an empty vector is undefined, so the test has to stop here if there is no
        // line.
        ASSERT_FALSE(err.empty());
        // With -v the trace comes first, so the error is looked for in the last line and not as
        // the only one.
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
        // Two runs may fall within the same second, so equal bytes alone do not show that the
        // clock was ignored. The checks of the dates below do that.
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
    // FAT stores no time zone, so 23:31 in the listing means that the UTC time was written as it
    // is. mdir shows no seconds.
    const std::regex stamped(R"((KERNEL +MAP|README +TXT) +[0-9]+ 2009-02-13 +23:31 *)");
    int files = 0;
    for (const std::string& line : Lines(listing.out)) files += std::regex_match(line, stamped);
    EXPECT_EQ(files, 2) << listing.out;
    // The four times of the primary volume descriptor, and every file of both trees.
    CommandResult pvd = RunShell("xorriso -indev " + Quote(dir / "iso1") + " -pvd_info 2>&1");
    // The descriptor holds a time as 16 digits, down to hundredths of a second: 2009021323313000
    // is 2009-02-13 23:31:30.00.
    for (const char* field : {"Creation Time", "Modif. Time", "Expir. Time", "Eff. Time"})
        EXPECT_TRUE(std::regex_search(pvd.out, std::regex(std::string(field) + R"( *: 2009021323313000)")))
            << field << "\n" << pvd.out;
    // The empty string lists the plain ISO 9660 tree and -J the Joliet one. Each has its own
    // directory records, so a date can be right in one and wrong in the other.
    for (const char* tree : {"", "-J "}) {
        CommandResult l = RunShell(std::string("isoinfo ") + tree + "-l -i " + Quote(dir / "iso1"));
        int listed = 0, dated = 0;
        for (const std::string& line : Lines(l.out)) {
            // isoinfo -l starts the line of a plain file with ten dashes and that of a folder with
            // d, so headings, folders and blank lines are passed over.
            if (line.rfind("----------", 0) != 0) continue;
            ++listed;
            dated += line.find(" Feb 13 2009 ") != std::string::npos;
        }
        // Without this, a listing that failed or came out empty would pass the next check as 0 ==
        // 0.
        EXPECT_GT(listed, 0) << l.out;
        EXPECT_EQ(dated, listed) << tree << "\n" << l.out;
    }
}

// A variable that is set but empty is refused too, not treated as unset. The value of twenty nines
// is beyond 64 bits, so it tests overflow in reading the number as well as the range.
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
            // The same path serves every round, so one image written in spite of the error would
            // make the later rounds fail too.
            EXPECT_FALSE(std::filesystem::exists(dir / "out")) << value;
        }
    }
    // The first and the last second that both images can hold.
    for (const char* value : {"315532800", "4354819199"}) {
        // 315532800 is 1980-01-01 00:00:00 UTC and 4354819199 is 2107-12-31 23:59:59 UTC. FAT
        // keeps the year as 7 bits counted from 1980, which ends at 1980 + 127 = 2107. The values
        // refused above lie one second outside.
        CommandResult r = Tool("floppy -a " + Quote(SAMPLE_ARCHIVE) + " -o " + Quote(dir / "out"),
                               "SOURCE_DATE_EPOCH=" + std::string(value));
        EXPECT_EQ(r.exitCode, 0) << value << ": " << r.err;
    }
}

// --- bash completion -----------------------------------------------------------

struct Completion {
    const char* name;
    // A blank at the end matters: "bootdisk-tool wr" completes wr, while "bootdisk-tool "
    // completes a new, empty word.
    const char* line;      // the words typed, the last one being completed
    // Sorted by byte value, as the script's sort with LC_ALL=C does: "-" comes before capitals and
    // capitals before small letters. No completions at all is "\n", since printf prints one empty
    // line for an empty list.
    const char* expected;  // the completions, one per line; DIR the machine's folder
    const char* machine = nullptr;  // the described machine, if any
};

class ToolCompletion : public ::testing::TestWithParam<Completion> {};

// The test makes none of the image files named here. Their paths are offered from the description
// alone, beside the drive letters.
constexpr const char* kTwoFloppiesAndARecorder =
    "[floppy A]\nimage = a.img\n[floppy B]\nimage = b.img\n[recorder 0]\nletter = D\ntarget = d.iso\n";

// The installed completion, driven by Debian's bash-completion; it asks the
// tool itself (the one built) for the commands, options and drives.
TEST_P(ToolCompletion, OffersTheCommandsAndTheirOptions) {
    const Completion& c = GetParam();
    const std::string library = "/usr/share/bash-completion/bash_completion";
    REQUIRE_THAT(std::filesystem::exists(library), "bash-completion (" + library + ")");
    TempDir dir;
    // Puts the folder of the built tool first, so that a call of bootdisk-tool by name from the
    // completion finds this build and not an installed one.
    std::string environment = "PATH=" + Quote(std::filesystem::path(kTool).parent_path().string()) + ":$PATH";
    if (c.machine) {
        // The file lies in the folder where the completion runs, so a case with a machine also
        // sees machine.conf among the file names, as AnOutput does.
        WriteFileBytes(dir / "machine.conf", Bytes(c.machine, c.machine + std::strlen(c.machine)));
        environment += " BOOTDISK_MACHINE=" + Quote(dir / "machine.conf");
    }
    // Two entries with different first digits let "get a.dat 2" show that ids are read from the
    // archive and narrowed by what is typed. The folder made next tells file completion from the
    // folders-only completion of pack -L.
    WriteFileBytes(dir / "a.dat", ArchiveBuilder().Add(1000, "one").Add(2000, "two").Build());
    std::filesystem::create_directory(dir / "folder");
    // Sets by hand the variables that bash fills before it calls a completion function, then calls
    // the function directly. read drops a blank at the end, so an empty word is added for it:
    // "bootdisk-tool " becomes two words, the second empty, and COMP_CWORD is 2 - 1 = 1.
    const std::string script = "cd " + Quote(dir.path()) + "; source " + library + "; source " +
                               Quote(std::string(BOOTDISK_SOURCE_DIR) + "/tools/completion/bootdisk-tool") +
                               "; COMP_LINE=" + Quote(c.line) + "; COMP_POINT=${#COMP_LINE};"
                               " read -ra COMP_WORDS <<<\"$COMP_LINE\"; [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('');"
                               " COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _bootdisk_tool;"
                               " printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
    // The script is quoted once more as a whole, so its variables are expanded by the inner bash
    // and not by the shell that starts it.
    CommandResult r = RunShell(environment + " bash -c " + Quote(script));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::regex_replace(c.expected, std::regex("DIR"), dir.path())) << c.line;
}

// A case that expects drives, or their absence, brings its own machine description, so the result
// does not depend on the drives of the computer running the test.
INSTANTIATE_TEST_SUITE_P(
    Words, ToolCompletion,
    ::testing::Values(
        Completion{"Commands", "bootdisk-tool ",
                   "--version\nburn\ndrives\nfloppy\nget\nhelp\niso\nlist\npack\nverify\nwrite\n"},
        Completion{"OneCommand", "bootdisk-tool wr", "write\n"},
        Completion{"WriteOptions", "bootdisk-tool write --", "--format\n--no-ask-password\n--yes\n"},
        Completion{"BurnOptions", "bootdisk-tool burn -a x.dat -", "--yes\n-a\n"},
        Completion{"FloppyOptions", "bootdisk-tool floppy -", "-a\n-o\n-v\n"},
        Completion{"VerifyDrive", "bootdisk-tool verify B", "B:\n", kTwoFloppiesAndARecorder},
        Completion{"ListOptions", "bootdisk-tool list -", "--codepage\n"},
        Completion{"HelpCommand", "bootdisk-tool help b", "burn\n"},
        Completion{"TheMachinesFloppies", "bootdisk-tool write -a a.dat ", "DIR/a.img\nDIR/b.img\nA:\nB:\n",
                   kTwoFloppiesAndARecorder},
        Completion{"TheMachinesRecorders", "bootdisk-tool burn ", "DIR/d.iso\nD:\n", kTwoFloppiesAndARecorder},
        Completion{"NoDrivesHere", "bootdisk-tool verify ", "\n", "[windows]\nplatform = 2\n"},
        Completion{"AnArchive", "bootdisk-tool list ", "a.dat\nfolder\n"},
        Completion{"AFolder", "bootdisk-tool pack m -L ", "folder\n"},
        Completion{"AnEntry", "bootdisk-tool get a.dat 2", "2000\n"},
        Completion{"AnOutput", "bootdisk-tool floppy -o ", "a.dat\nfolder\nmachine.conf\n",
                   "[windows]\nplatform = 2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
