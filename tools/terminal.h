// The characters of the terminal the tool writes to, each host's.
#pragma once

#include <string>

namespace tool {

// Takes the terminal's character set: on Linux the locale's (set for the
// process), on Windows the console's output code page, else the ANSI one.
// What TerminalForm takes.
unsigned TerminalCharacterSet();

// A character in the terminal's character set `terminal`; "?" where it has
// none.
std::string TerminalForm(unsigned terminal, char32_t c);

}  // namespace tool
