// What the device commands tell about a drive beyond what the program's
// probes answer: its device, kind and medium, where it is mounted, who may
// write it. Linux and Windows each have their own answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct FloppyFacts {
    std::string device;          // "/dev/fd0", an image file, "\\.\A:"
    std::string kind;            // "legacy", "USB", "image file"; empty when unknown
    std::string medium;          // "1.44 MB", "720 KB", "none", "another size" (an image file); empty when unknown
    std::string otherSize;       // an image file of another size: its size ("102,400 bytes")
    bool holds1Pt44 = false;     // the medium is a 1.44 MB one
    bool writeProtected = false;
    bool legacy = false;         // a legacy drive: its medium can be formatted
    std::string mountedOn;       // where its medium is mounted, empty when not
};
// The floppy drive at a letter ('A' or 'B') as it is now.
FloppyFacts DescribeFloppy(char letter);

// The device of a removable drive letter and what it holds ("2 MB"); empty
// when unknown.
std::string RemovableDevice(char letter);
std::string RemovableSize(char letter);

struct RecorderFacts {
    std::string device;          // "/dev/sr0", a described recorder's file
    std::string model;           // vendor and model
    bool writesCdr = true;
    std::string disc;            // what disc is in it, empty when unknown
    char letter = 0;
};
// The recorders in enumeration order (the same order the program lists),
// then the CD drives that cannot record (no letter).
std::vector<RecorderFacts> DescribeCdDrives(const std::vector<char>& recorderLetters);

// The floppy letter whose drive is the file or device `path` names, or 0.
char FloppyLetterOfPath(const std::string& path);
// The recorder index whose device `path` names, or -1.
int RecorderIndexOfPath(const std::string& path);
// What `path` is, for a refusal: "a 256 GB fixed disk", "a regular file",
// "missing".
std::string WhatPathIs(const std::string& path);

// Why the medium of the floppy drive `f` cannot be formatted, or empty when
// it can (a legacy drive on Linux; never on Windows).
std::string FormatRefusal(const FloppyFacts& f);

// The drives a machine file describes that the probe does not list (a block
// device that is no floppy drive): letter, device, what it is ("a 1.44 MB
// fixed disk").
struct UnlistedDrive {
    char letter;
    std::string device, what;
};
std::vector<UnlistedDrive> UnlistedDescribedDrives(const std::vector<char>& listed);

// What `path` is when it is a floppy drive the machine gives no letter (a
// USB floppy drive while A: and B: are taken), else empty.
std::string UnlistedFloppyText(const std::string& path);

// Formats the medium of the legacy floppy drive `device` as 1.44 MB (80
// cylinders, 2 heads, 18 sectors of 512 bytes) with the floppy driver's
// format requests, one progress line per cylinder on standard error
// (redrawn on a terminal) prefixed `name` (the drive's letter). Empty on
// success or a stop, else why not; `formatted` is the cylinders formatted
// (80 when whole). The stop signals are held while a cylinder's requests
// run; between cylinders a `stop` that says so ends the format.
std::string FormatFloppy(const std::string& device, const std::string& name, bool redraw, bool (*stop)(),
                         unsigned* formatted);

// The system's words for a Windows error code.
std::string ErrorText(uint32_t error);

}  // namespace tool
