/*
 * Checks how the application object turns program arguments into a file name and a shell command,
 * and how it registers itself. Each parsing test first stores its arguments with SetCommandLine,
 * then builds a local CWinApp and lets it parse them into an info object. The application objects
 * are local because the last test expects none to exist when it starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/afx/afxwin.h"
#include "platform/afx/layer.h"

namespace {

struct ParseCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<const char*> args;  // after the program name
    const char* fileName;
    int shellCommand;
};

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

// The first argument that is not a switch becomes the file name, exactly as
// given.
TEST_P(ParseCommandLineTest, FindsTheFileNameParameter) {
    const ParseCase& c = GetParam();
    // Parsing starts after the first argument, so a program name has to fill that place.
    std::vector<const char*> argv{"bootdisk"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    platform::afx::SetCommandLine(static_cast<int>(argv.size()), argv.data());
    CWinApp app;
    CCommandLineInfo info;
    app.ParseCommandLine(info);
    EXPECT_STREQ(info.m_strFileName, c.fileName);
    EXPECT_EQ(info.m_nShellCommand, c.shellCommand);
}

// The edge cases: an empty argument does not use up the file name, a lone slash counts as a
// switch, and a second plain word changes nothing. The print switches alter the shell command but
// leave "doc" as the file name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    ::testing::Values(ParseCase{"none", {}, "", CCommandLineInfo::FileNew},
                      ParseCase{"word", {"nocd"}, "nocd", CCommandLineInfo::FileOpen},
                      ParseCase{"capitals", {"NOCD"}, "NOCD", CCommandLineInfo::FileOpen},
                      ParseCase{"slash_switch", {"/nocd"}, "", CCommandLineInfo::FileNew},
                      ParseCase{"dash_switch", {"-nocd"}, "", CCommandLineInfo::FileNew},
                      ParseCase{"longer_word", {"nocdx"}, "nocdx", CCommandLineInfo::FileOpen},
                      ParseCase{"after_switches", {"/x", "-y", "/z", "nocd"}, "nocd", CCommandLineInfo::FileOpen},
                      ParseCase{"first_plain_wins", {"nocd", "other"}, "nocd", CCommandLineInfo::FileOpen},
                      ParseCase{"empty_then_word", {"", "nocd"}, "nocd", CCommandLineInfo::FileOpen},
                      ParseCase{"bare_slash", {"/", "nocd"}, "nocd", CCommandLineInfo::FileOpen},
                      ParseCase{"print_switch", {"/p", "doc"}, "doc", CCommandLineInfo::FilePrint},
                      ParseCase{"print_to_names", {"/pt", "doc", "printer"}, "doc", CCommandLineInfo::FilePrintTo}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// A parser that overrides ParseParam sees every argument with its flag,
// without the switch character, and the last one marked.
TEST(ParseCommandLine, HandsOverEveryArgument) {
    // Records without calling the base class, so the file name and shell command are not filled in
    // here.
    struct Recorder : CCommandLineInfo {
        std::vector<std::string> seen;
        void ParseParam(LPCSTR param, BOOL flag, BOOL last) override {
            seen.push_back(std::string(flag ? "flag:" : "plain:") + param + (last ? ":last" : ""));
        }
    };
    const char* argv[] = {"bootdisk", "-a", "b", "/c"};
    platform::afx::SetCommandLine(4, argv);
    CWinApp app;
    Recorder r;
    app.ParseCommandLine(r);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"flag:a", "plain:b", "flag:c:last"}));
    // The stored command line leaves out the program name but keeps the switch characters that
    // ParseParam does not see.
    EXPECT_STREQ(app.m_lpCmdLine, "-a b /c");
}

TEST(CWinApp, IsTheOneApplicationObject) {
    EXPECT_EQ(AfxGetApp(), nullptr);
    {
        // The inner block ends the object's life before the last check, which shows that its
        // destructor clears the registration.
        CWinApp app("name");
        EXPECT_EQ(AfxGetApp(), &app);
        EXPECT_STREQ(app.m_pszAppName, "name");
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
}

}  // namespace
