// The terminal's characters by the locale, and whether standard error is one.
#include "tools/terminal.h"

#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cwchar>

#include "tools/device_common.h"

namespace tool {

unsigned TerminalCharacterSet() {
    std::setlocale(LC_CTYPE, "");
    return 0;
}

std::string TerminalForm(unsigned, char32_t c) {
    char buffer[MB_LEN_MAX];
    std::mbstate_t state{};
    size_t n = std::wcrtomb(buffer, static_cast<wchar_t>(c), &state);
    return n == static_cast<size_t>(-1) ? "?" : std::string(buffer, n);
}

bool ErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }

}  // namespace tool
