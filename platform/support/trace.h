// The trace lines of the floppy composer and the ISO builder ("done",
// "Primary Volume Descriptor", "Entry: ..."): printf-style lines on standard
// output, where bootdisk-tool -v picks them up. The program keeps them to
// itself: its standard output is the headless transcript.
#pragma once

// Whether Trace prints; it does until told otherwise.
void ShowTrace(bool shown);

// Where the lines go instead of standard output while shown: `sink` is given
// each text Trace makes, with `context`; null gives them back to standard
// output. Calls of the sink do not overlap.
using TraceSink = void (*)(const char* text, void* context);
void SetTraceSink(TraceSink sink, void* context);

#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((format(printf, 1, 2)))
#endif
void Trace(const char* format, ...);
