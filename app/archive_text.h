// Archive texts as the dialog uses them: printf-style formats from the
// archive applied only when their conversions are the ones the caller passes.
#pragma once

#include <cstddef>

#include "platform/afx/afxstr.h"

// Whether `format` converts exactly `conversions` in order, one letter per
// argument ("c", "dd", "sc"; "d" also matches "%i"). A conversion may carry
// the flags, width (up to 999) and precision that printf defines for it
// without undefined behaviour; "*", length modifiers and any other
// conversion do not match. "%%" is allowed anywhere.
bool FormatTakes(const char* format, const char* conversions);

// printf-style into `buffer` (cut to size - 1 characters) when the format
// takes exactly `conversions`; otherwise the format's own text, cut alike.
void FormatArchiveText(char* buffer, size_t size, const char* format, const char* conversions, ...);
// The same, into a string of any length.
CString FormatArchiveText(const char* format, const char* conversions, ...);
