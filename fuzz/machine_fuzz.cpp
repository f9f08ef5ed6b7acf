// The machine file parser on arbitrary text: an error names the file and a
// line of it; a machine it accepts is complete and safe to run on.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/machine/described/machine_file.h"

namespace {

const std::string kFile = "conf/machine.conf";

// "conf/machine.conf:LINE: WHAT" with LINE from 1 to the last line.
bool NamesFileAndLine(const std::string& error, size_t lines) {
    if (error.compare(0, kFile.size() + 1, kFile + ":") != 0) return false;
    char* end = nullptr;
    unsigned long line = std::strtoul(error.c_str() + kFile.size() + 1, &end, 10);
    return line >= 1 && line <= lines && end[0] == ':' && end[1] == ' ' && end[2] != '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Quiet();
    std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    platform::machine::Machine m;
    std::string error;
    if (!platform::machine::ParseMachine(kFile, in, &m, &error)) {
        size_t lines = 1;
        for (char c : text) lines += c == '\n';
        if (!NamesFileAndLine(error, lines)) std::abort();
        return 0;
    }
    if (!m.described || m.file != kFile) std::abort();
    for (const auto& floppy : m.floppy) {
        if (floppy.present && (floppy.path.empty() || floppy.switches.failWriteAt > 79)) std::abort();
        // Each media type listed reads back under its own name.
        for (int type : floppy.mediaTypes) {
            const char* name = platform::machine::MediaTypeName(type);
            int again = -1;
            if (!name || !platform::machine::ParseMediaType(name, &again) || again != type) std::abort();
        }
    }
    for (const auto& recorder : m.recorders)
        if (recorder.target.empty() || recorder.switches.failRecordings < 0 ||
            (recorder.letter && (recorder.letter < 'C' || recorder.letter > 'Z')))
            std::abort();
    for (const auto& drive : m.removable)
        if (drive.letter < 'C' || drive.letter > 'Z') std::abort();
    // Every wait of up to 2^32 - 1 ms, scaled, fits in the nanoseconds a sleep takes.
    if (!std::isfinite(m.clockScale) || m.clockScale < 0 || m.clockScale * 4294967295.0 * 1e6 >= 9.2e18)
        std::abort();
    platform::machine::SetMachine(m);
    if (platform::machine::TheMachine().file != kFile) std::abort();
    return 0;
}
