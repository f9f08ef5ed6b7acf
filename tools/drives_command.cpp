// drives: what the program would list, one drive a line: floppy drives,
// removable drives, CD drives.
#include <cstdio>
#include <fstream>

#include "archive/archive.h"
#include "cdburn/recorder_list.h"
#include "job/job_state.h"
#include "platform/win32/user.h"
#include "tools/device_common.h"
#include "tools/drive_facts.h"
#include "tools/job_hooks.h"

namespace tool {
namespace {

// Collects the drives as rows of letter, device and description, and prints them after the last
// probe, since the width of the device column depends on all rows. Drives prepares the archive,
// the platform flags and the message box handler first, then asks for floppy drives, removable
// drives and CD drives in that order. Where no floppy drive or no CD recorder turns up, a row with
// "-" says so.
struct Line {
    std::string letter, device, what;
};

void Print(const std::vector<Line>& lines) {
    size_t width = 0;
    for (const Line& l : lines) width = std::max(width, l.device.size());
    // A "-" row without a device is a plain sentence and skips the device column. A row with a
    // letter but an unknown device keeps the padding, so its description still lines up.
    for (const Line& l : lines)
        if (l.device.empty() && l.letter == "-") std::printf("%-3s %s\n", l.letter.c_str(), l.what.c_str());
        else std::printf("%-3s %-*s  %s\n", l.letter.c_str(), static_cast<int>(width), l.device.c_str(), l.what.c_str());
}

int Drives(const Given& given) {
    const std::string archivePath = given.Value("-a", "install.dat");
    const bool named = given.Has("-a");
    // The probes take their few texts from the archive; without one they
    // show none.
    if (named || std::ifstream(archivePath)) {
        // A missing install.dat is passed over when -a was not given. An archive that was named,
        // or a default one that exists, has to open, or the command ends with 1.
        if (!OpenProgramArchive(archivePath)) return 1;
    }
    SetPlatformFlags();
    // A box the probes show (the VWIN32 device missing) is a line here.
    TakeMessageBoxes([](HWND, const char* text, const char*, UINT) {
        // The text may be null, from which a std::string must not be built.
        Error(text ? text : "");
        // The probe gets the answer a user's click on OK would give, and goes on.
        return IDOK;
    });

    std::vector<Line> lines;
    const std::vector<char> floppies = ListedFloppies();
    for (char letter : floppies) {
        FloppyFacts f = DescribeFloppy(letter);
        std::string what = f.kind == "image file"     ? "floppy drive (image file)"
                           : f.kind == "block device" ? "floppy drive (a block device, not removable)"
                           : f.kind.empty()           ? "floppy drive"
                                                      : f.kind + " floppy drive";
        // "another size" is a marker, so the real size comes from otherSize. An empty medium means
        // unknown and adds nothing. A USB drive with a protected 720 KB disk reads "USB floppy
        // drive, 720 KB medium, write-protected".
        if (f.medium == "another size") what += ", another size: " + f.otherSize + ", not 1.44 MB";
        else if (!f.medium.empty()) what += f.medium == "none" ? ", no medium" : ", " + f.medium + " medium";
        if (f.writeProtected) what += ", write-protected";
        if (!f.mountedOn.empty()) what += ", mounted on " + f.mountedOn;
        lines.push_back({std::string(1, letter) + ":", f.device, what});
    }
    for (const UnlistedDrive& d : UnlistedDescribedDrives(floppies))
        lines.push_back({std::string(1, d.letter) + ":", d.device, "not listed: " + d.what + ", no floppy drive"});
    if (floppies.empty()) lines.push_back({"-", "", "no floppy drive found"});
    for (char letter : ListedRemovables()) {
        std::string size = RemovableSize(letter);
        lines.push_back({std::string(1, letter) + ":", RemovableDevice(letter),
                         "removable drive" + (size.empty() ? "" : ", " + size)});
    }
    // Stays empty before NT 5. DescribeCdDrives is asked all the same, and it expects these
    // letters in the order the recorders were enumerated.
    std::vector<char> recorderLetters;
    if (isNt5OrLater) {
        RecorderList recorders;
        const int count = recorders.FindRecorders();
        for (int i = 0; i < count; ++i) recorderLetters.push_back(recorders.RecorderLetter(i));
    }
    bool anyRecorder = false;
    for (const RecorderFacts& r : DescribeCdDrives(recorderLetters)) {
        // A drive that cannot record does not count, so "no CD recorder found" may follow a "CD
        // drive" row.
        anyRecorder = anyRecorder || r.writesCdr;
        std::string what = r.writesCdr ? "CD recorder" : "CD drive";
        if (r.model.size() > 1) what += ", " + r.model;
        what += r.writesCdr ? ", writes CD-R media" : ", does not write CD-R media";
        if (!r.disc.empty()) what += ", " + r.disc;
        // A letter of 0 means the drive has none. Its "-" row still has a device, so Print keeps
        // it in the columns.
        lines.push_back({r.letter ? std::string(1, r.letter) + ":" : "-", r.device, what});
    }
    if (!anyRecorder) lines.push_back({"-", "", "no CD recorder found"});
    Print(lines);
    CloseProgramArchive();
    // printf only fills a buffer, so a full disk or a closed pipe may not show until this flush.
    return std::fflush(stdout) == 0 ? 0 : Error("cannot write to standard output");
}

Registration drivesCommand({"drives", "[-a install.dat]", "lists the drives, one per line",
                            {{"-a", "install.dat", "the archive the probes take their texts from (if any)"}},
                            {}, 0, 0, Drives});

}  // namespace
}  // namespace tool
