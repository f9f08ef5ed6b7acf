// The terminal's characters by the console's code page (UTF-8 while the
// tool runs), and whether it redraws the progress line.
#include "tools/terminal.h"

#include "tools/device_common.h"

#include <windows.h>

namespace tool {
namespace {

// With UTF-8 as the tool's code page (its manifest; Windows 10 1903 and
// later), its lines are UTF-8 (file names as given, texts converted for the
// terminal): a console shows them in UTF-8 while the tool runs, and gets its
// own code page back when the tool ends.
class ConsoleCodePage {
public:
    ConsoleCodePage() {
        DWORD mode = 0;
        const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
                             GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
        if (!console || GetACP() != CP_UTF8) return;
        UINT current = GetConsoleOutputCP();
        if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) previous_ = current;
    }
    ~ConsoleCodePage() {
        if (previous_) SetConsoleOutputCP(previous_);
    }

private:
    UINT previous_ = 0;
};

const ConsoleCodePage consoleCodePage;

}  // namespace

unsigned TerminalCharacterSet() {
    UINT terminal = GetConsoleOutputCP();
    if (terminal == 0) terminal = GetACP();
    return terminal;
}

std::string TerminalForm(unsigned terminal, char32_t c) {
    WCHAR wide[2];
    int units = 1;
    if (c >= 0x10000) {
        wide[0] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
        wide[1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
        units = 2;
    } else {
        wide[0] = static_cast<WCHAR>(c);
    }
    char buffer[16];
    BOOL lost = FALSE;
    BOOL* lostFlag = terminal == CP_UTF8 ? nullptr : &lost;
    int n = WideCharToMultiByte(terminal, 0, wide, units, buffer, sizeof buffer, nullptr, lostFlag);
    return n <= 0 || lost ? "?" : std::string(buffer, static_cast<size_t>(n));
}

// A console redraws the progress line in place once it reads the line's
// escape sequences (virtual-terminal processing, Windows 10 and later);
// a console that cannot gets one line per step, as a file does.
bool ErrorIsTerminal() {
    static const bool redraw = [] {
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode)) return false;
        if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
        return SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }();
    return redraw;
}

}  // namespace tool
