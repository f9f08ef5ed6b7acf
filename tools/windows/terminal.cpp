// The terminal's characters by the console's code page.
#include "tools/terminal.h"

#include <windows.h>

namespace tool {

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

}  // namespace tool
