// The program's main() on Linux: --help and --version are answered before
// the application starts; any other command line is the program's own.
#include <cstdio>
#include <cstring>

#include "platform/afx/afxwin.h"

namespace {

// The adjacent literals join into one string. It is printed with fputs, which adds no newline, so
// the last line carries its own.
const char kUsage[] =
    "Usage: bootdisk [nocd]\n"
    "Makes boot media from install.dat in the current folder: a 1.44 MB boot floppy,\n"
    "written to a floppy drive, and a bootable CD, recorded on a CD writer. The\n"
    "window opens when a display is there.\n"
    "\n"
    "  nocd       switches CD creation off\n"
    "  --help     shows this text\n"
    "  --version  shows the version\n"
    "\n"
    "Environment:\n"
    "  BOOTDISK_MACHINE=FILE  a described machine (Windows version, floppy drives\n"
    "                         backed by image files, recorders, faults) in place\n"
    "                         of this one\n"
    "  BOOTDISK_HEADLESS=1    no window even with a display; every change of the\n"
    "                         dialog is a line on standard output\n"
    "  BOOTDISK_SCRIPT=FILE   input for an unattended run, a file or the commands\n"
    "                         themselves separated by \";\": click ID, select ID\n"
    "                         INDEX, close, key esc, key enter, answer ok|cancel,\n"
    "                         wait idle, wait MS\n"
    "\n"
    "See bootdisk(1).\n";

}  // namespace

int main(int argc, char* argv[]) {
    // An option counts only as the sole argument: "--help nocd" has argc 3 and goes on to
    // AfxWinMain. Testing argc first also ensures that argv[1] is there to compare.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        // Output to a file or pipe is buffered, so a write error such as a full disk may show only
        // at the flush; the exit code then reports it as 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("bootdisk %s\n", BOOTDISK_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // An argument such as "nocd" is not looked at here but in CInstallApp::InitInstance, through
    // ParseCommandLine.
    return AfxWinMain(argc, argv);
}
