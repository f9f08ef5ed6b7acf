// The layer's entry (AfxWinMain through platform_afx_main) in a small dialog
// program: backend choice, the script from the environment, the transcript
// with its exit line.
#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

using testing_support::Quote;
using testing_support::RunShell;

// The environment text goes into the shell command as it stands, so values with spaces or
// semicolons need their own quotes. DISPLAY is removed to keep the run independent of the desktop
// it starts from.
std::string Probe(const std::string& environment, const std::string& args = "") {
    return "env -u DISPLAY " + environment + " " + Quote(AFX_APP_PROBE) + " " + args;
}

TEST(AfxWinMain, RunsTheApplicationHeadlessWithTheScript) {
    auto r = RunShell(Probe("BOOTDISK_SCRIPT='click 1003; answer ok; click 1004'"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("[list] 1015 2 \"Drive A:\" \"Drive B:\"\n"), std::string::npos) << r.out;
    // One unbroken string checks the order too: the box is answered before its handler changes the
    // status line, and the exit line comes last.
    EXPECT_NE(r.out.find("[title] Boot Disk\n"
                         "[box] Confirm | Write? | okcancel -> ok\n"
                         "[status] Written.\n"
                         "result 0\n"
                         "[exit] 0\n"),
              std::string::npos)
        << r.out;
}

TEST(AfxWinMain, ScriptFromAFileAndEscAtItsEnd) {
    testing_support::TempDir dir;
    std::string script = dir / "input.txt";
    testing_support::WriteFileBytes(script, testing_support::Bytes{'c', 'l', 'i', 'c', 'k', ' ', '1', '0', '0', '3', '\n',
                                                                  'a', 'n', 's', 'w', 'e', 'r', ' ', 'c', 'a', 'n', 'c', 'e', 'l', '\n'});
    auto r = RunShell(Probe("BOOTDISK_SCRIPT=" + Quote(script)));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The script has no closing click; the dialog still ends, with result 2, which is IDCANCEL.
    EXPECT_NE(r.out.find("[box] Confirm | Write? | okcancel -> cancel\nresult 2\n[exit] 0\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Written."), std::string::npos);
}

TEST(AfxWinMain, ExitFromInsideTheProgramIsTranscribed) {
    // "/x" is a switch, so "missing" becomes the file name and the probe exits before it shows its
    // dialog. The whole output is compared, so a title or list line would fail the test.
    auto r = RunShell(Probe("BOOTDISK_HEADLESS=1", "/x missing"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "[box] Error | Could not load. | ok -> ok\n[exit] 0\n");
}

TEST(AfxWinMain, ExitProcessIsTranscribed) {
    // The first click ends the process inside its handler: DoModal does not return, and no result
    // line may appear.
    auto r = RunShell(Probe("BOOTDISK_SCRIPT='click 1005; click 1004'"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("[title] Boot Disk\n[exit] 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("result"), std::string::npos) << r.out;
}

TEST(AfxWinMain, MalformedScriptStopsBeforeTheProgram) {
    auto r = RunShell(Probe("BOOTDISK_SCRIPT='click 1003; press 1004'"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("BOOTDISK_SCRIPT line 2"), std::string::npos) << r.err;
}

}  // namespace
