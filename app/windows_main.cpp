// The program's main() on Windows: --help and --version are answered before
// the application starts, without the dialog: on the standard output the
// parent gave (a pipe, a file), else in the console of the parent (a command
// prompt), else in a message box. Any other command line is the program's own.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/afx/afxwin.h"

namespace {

const char kUsage[] =
    "Usage: bootdisk [nocd]\r\n"
    "Makes boot media from install.dat in the current folder: a 1.44 MB boot floppy,\r\n"
    "written to a floppy drive, and a bootable CD, recorded on a CD writer.\r\n"
    "\r\n"
    "  nocd       switches CD creation off\r\n"
    "  --help     shows this text\r\n"
    "  --version  shows the version\r\n"
    "\r\n"
    "See README.txt beside bootdisk.exe.\r\n";

bool WriteAll(HANDLE out, const std::string& text) {
    DWORD written = 0;
    return WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// A standard output handle the parent passed on: a file or a pipe (a window
// program started from a console gets none of that console's).
bool ToStandardOutput(const std::string& text, bool& ok) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
    DWORD type = GetFileType(out);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR) return false;
    ok = WriteAll(out, text);
    return true;
}

bool ToParentConsole(const std::string& text, bool& ok) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        FreeConsole();
        return false;
    }
    // The prompt came back when the program started: the text starts on a line of its own.
    ok = WriteAll(console, "\r\n" + text);
    CloseHandle(console);
    FreeConsole();
    return true;
}

int Answer(const std::string& text) {
    bool ok = false;
    if (ToStandardOutput(text, ok) || ToParentConsole(text, ok)) return ok ? 0 : 1;
    std::string shown = text;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    MessageBoxA(nullptr, shown.c_str(), "bootdisk", MB_OK | MB_ICONINFORMATION);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return Answer(kUsage);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return Answer(std::string("bootdisk ") + BOOTDISK_VERSION + "\r\n");
    return AfxWinMain(argc, argv);
}
