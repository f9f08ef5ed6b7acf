// The machine file: a described machine's version, drives, recorders,
// services, clock and fault switches, read from the text BOOTDISK_MACHINE
// names.
#include "platform/machine/described/machine_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/machine/linux/linux_drives.h"
#include "platform/support/code_page.h"
#include "platform/support/input_file.h"

namespace platform::machine {
namespace {

// A name's position is its type number, in the order of the Windows MEDIA_TYPE enumeration:
// F3_1Pt44_512 sits at 2. MediaTypeName and ParseMediaType both rest on this, so a name added or
// moved in the middle renumbers those after it.
const char* const kMediaNames[] = {
    "Unknown",      "F5_1Pt2_512",  "F3_1Pt44_512",  "F3_2Pt88_512",  "F3_20Pt8_512",
    "F3_720_512",   "F5_360_512",   "F5_320_512",    "F5_320_1024",   "F5_180_512",
    "F5_160_512",   "RemovableMedia", "FixedMedia",  "F3_120M_512",   "F3_640_512",
    "F5_640_512",   "F5_720_512",   "F3_1Pt2_512",   "F3_1Pt23_1024", "F5_1Pt23_1024",
    "F3_128Mb_512", "F3_230Mb_512", "F8_256_128",    "F3_200Mb_512",  "F3_240M_512",
    "F3_32M_512",
};
constexpr int kMediaCount = sizeof kMediaNames / sizeof kMediaNames[0];

// A machine file is a few lines; anything larger is no machine file.
constexpr uint64_t kMaxMachineFile = 16u << 20;

// Carriage returns count as blanks, so a file with CRLF line ends reads the same. Text of blanks
// alone becomes empty, which the line loop of ParseMachine skips.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Accepts a decimal number only when it takes up the whole text: "12x" stops at the x and fails. A
// number too large for a long comes back from strtol as the largest long, which the test against
// `max` refuses as long as `max` is smaller. On failure `*value` keeps what it held.
bool ParseNumber(const std::string& text, long min, long max, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

bool ParseYes(const std::string& text, bool* value) {
    if (text == "yes" || text == "true" || text == "1") *value = true;
    else if (text == "no" || text == "false" || text == "0") *value = false;
    else return false;
    return true;
}

// Clearing bit 0x20 makes a lower-case letter upper case: 'd' (0x64) becomes 'D' (0x44). A and B
// are refused because they name floppy drives, and 0 stands for no letter where an empty text is
// allowed.
bool ParseLetter(const std::string& text, char* letter, bool allowEmpty) {
    if (text.empty() && allowEmpty) {
        *letter = 0;
        return true;
    }
    if (text.size() != 1) return false;
    char c = static_cast<char>(text[0] & ~0x20);
    if (c < 'C' || c > 'Z') return false;
    *letter = c;
    return true;
}

// Puts the folder of `base` before a relative path: "/etc/pc/a.txt" and "disk.img" give
// "/etc/pc/disk.img". When `base` has no slash the path stays as it is, relative to the working
// folder.
std::string Relative(const std::string& base, const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    size_t slash = base.rfind('/');
    return slash == std::string::npos ? path : base.substr(0, slash + 1) + path;
}

// Why a path that does not exist cannot be made later: a link to nothing,
// or a folder that is not there. Empty when it can.
std::string MissingPathText(const std::string& path) {
    // readlink does not end its text with a zero, so one byte is held back for it.
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    // readlink succeeds only on a symbolic link. CheckImage comes here after an open failed with
    // ENOENT, so a link found here leads to nothing. A relative link target counts from the link's
    // own folder.
    if (n >= 0) {
        target[n] = '\0';
        std::string named = target;
        if (named.empty() || named[0] != '/') named = Relative(path, named);
        return "'" + path + "' is a link to '" + named + "', which does not exist";
    }
    // A name without a slash lies in the working folder and "/name" lies in the root, so neither
    // needs its folder looked up.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        struct stat st;
        if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return "the folder of '" + path + "' does not exist";
    }
    return "";
}

// A recorder records into a file (made when missing) or a block device.
std::string CheckTarget(const std::string& target) {
    // The comparison is with the exact wording that NotRegularFileText returns for a block device;
    // if that wording changes, this one must follow or block devices are refused.
    std::string kind = NotRegularFileText(target);
    if (!kind.empty() && kind != "is a block device")
        return "'" + target + "' " + kind + "; a recorder records into a file or a block device";
    return "";
}

// A floppy image that exists must be a regular file or a block device; it
// is looked at without blocking (a FIFO would hang an open) and named by its
// real path from now on, with its identity kept. An empty result is good.
std::string CheckImage(FloppyDrive* drive) {
    int fd = ::open(drive->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return MissingPathText(drive->path);  // else created at the first use
        // The open can fail on something that is there, such as a socket or a file without read
        // permission. stat needs no permission on the file itself, so a wrong kind is still
        // reported while the machine file is being read.
        struct stat st;
        if (::stat(drive->path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
            return "'" + drive->path + "' is neither a file nor a block device";
        return "";  // an image that cannot be opened: the drive fails then
    }
    struct stat st;
    // Kind and identity are both taken from the open descriptor, so they describe one and the same
    // file even if the path is pointed elsewhere meanwhile.
    bool kind = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    if (kind) drive->identity = IdentityOf(fd);
    ::close(fd);
    if (!kind) return "'" + drive->path + "' is neither a file nor a block device";
    // realpath allocates the result, which is freed here. If it fails, the path stays as the
    // machine file gave it.
    if (char* real = ::realpath(drive->path.c_str(), nullptr)) {
        drive->path = real;
        std::free(real);
    }
    return "";
}

}  // namespace

const char* MediaTypeName(int type) {
    return type >= 0 && type < kMediaCount ? kMediaNames[type] : nullptr;
}

// The match is exact, including case. `*type` is set only when the name is found.
bool ParseMediaType(const std::string& name, int* type) {
    for (int i = 0; i < kMediaCount; ++i) {
        if (name == kMediaNames[i]) {
            *type = i;
            return true;
        }
    }
    return false;
}

// Reads the whole text before parsing it. A file that cannot be read is reported with its path
// alone, as there is no line to point at.
bool LoadMachineFile(const std::string& path, Machine* machine, std::string* error) {
    std::string text, why;
    if (!ReadRegularFile(path, kMaxMachineFile, &text, &why)) {
        *error = path + ": " + why;
        return false;
    }
    std::istringstream in(text);
    return ParseMachine(path, in, machine, error);
}

// Fills a local Machine line by line, then checks what can only be known at the end: missing
// images and targets, and the state of the image files. The result is moved to `*machine` as the
// last step, so a failure leaves the caller's machine untouched, and a branch may store a bad
// value before `ok` rejects it.
bool ParseMachine(const std::string& path, std::istream& in, Machine* machine, std::string* error) {
    Machine m;
    m.described = true;
    m.file = path;
    std::string section, line;
    // At most one of these three is set: the item that the current section describes, inside `m`.
    // Key lines are sent to their branch by whichever is not null.
    FloppyDrive* floppy = nullptr;
    Recorder* recorder = nullptr;
    CdReader* reader = nullptr;
    int number = 0;
    int imageLine[2] = {0, 0};
    // Where each drive and recorder is described, for what they lack.
    int floppyLine[2] = {0, 0};
    // Runs parallel to m.recorders: entry i is the header line of recorder i.
    std::vector<int> recorderLine;
    // The first line of each key of each section, and of each removable drive.
    std::map<std::string, int> keyLine;
    // Keyed by the upper-case letter from ParseLetter, so [removable d] and [removable D] count as
    // the same drive.
    std::map<char, int> removableLine;
    // Captures `number` by reference: the checks after the loop set it to an earlier line before
    // they call this. It returns false so that callers can return its result directly.
    auto fail = [&](const std::string& what) {
        *error = path + ":" + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // A '#' starts a comment wherever it stands, so no value or path in the file can contain
        // one.
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fail("a section header ends with ']'");
            // A lone "[" has already failed the test above, so the line holds at least two
            // characters and the length cannot wrap below zero.
            section = Trim(line.substr(1, line.size() - 2));
            // Cleared at each header, so that keys of a section without an item of its own, such
            // as [clock], do not land in the drive described before it.
            floppy = nullptr;
            recorder = nullptr;
            reader = nullptr;
            if (section == "floppy A" || section == "floppy B") {
                // The last character of the header picks the slot: 'A' gives 0, 'B' gives 1.
                floppy = &m.floppy[section.back() - 'A'];
                if (floppy->present) return fail("drive " + section.substr(7) + ": is described twice");
                floppy->present = true;
                floppyLine[section.back() - 'A'] = number;
                // The default for a drive without a media line; a media line clears it before
                // adding its own types.
                floppy->mediaTypes = {F3_1Pt44_512};
            } else if (section.rfind("removable ", 0) == 0) {
                RemovableDrive drive;
                if (!ParseLetter(section.substr(10), &drive.letter, false))
                    return fail("a removable drive letter is C to Z");
                if (auto seen = removableLine.find(drive.letter); seen != removableLine.end())
                    return fail(std::string("drive ") + drive.letter + ": is described twice (first at line " +
                                std::to_string(seen->second) + ")");
                removableLine[drive.letter] = number;
                m.removable.push_back(drive);
            } else if (section.rfind("recorder ", 0) == 0) {
                long index;
                bool numbered = ParseNumber(section.substr(9), 0, 255, &index);
                // With recorders 0 and 1 described, the size is 2: [recorder 1] is a repeat,
                // [recorder 3] skips a number, and only [recorder 2] is taken. `index` is unset
                // when the number did not parse, so `numbered` must be tested first.
                if (numbered && index < static_cast<long>(m.recorders.size()))
                    return fail("[" + section + "] is described twice (first at line " +
                                std::to_string(recorderLine[static_cast<size_t>(index)]) + ")");
                if (!numbered || index != static_cast<long>(m.recorders.size()))
                    return fail("recorders are numbered [recorder 0], [recorder 1], ... in order");
                m.recorders.emplace_back();
                recorderLine.push_back(number);
                // Taken after emplace_back, which may move the earlier elements and would leave a
                // pointer from before it dangling.
                recorder = &m.recorders.back();
            } else if (section.rfind("reader ", 0) == 0) {
                long index;
                // A repeated reader number gets the same message as a skipped one. A reader needs
                // no keys; nothing after the loop checks for its disc.
                if (!ParseNumber(section.substr(7), 0, 255, &index) || index != static_cast<long>(m.readers.size()))
                    return fail("CD readers are numbered [reader 0], [reader 1], ... in order");
                m.readers.emplace_back();
                reader = &m.readers.back();
            } else if (section != "windows" && section != "services" && section != "clock") {
                return fail("unknown section [" + section + "]");
            }
            continue;
        }
        // Splits at the first '=', so a value may itself contain the character.
        size_t eq = line.find('=');
        if (eq == std::string::npos) return fail("expected 'key = value'");
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (!section.empty()) {
            // emplace leaves an existing entry alone, so `seen` still gives the first line. A
            // newline cannot occur in a line from getline, which keeps section and key apart in
            // the joined name. Sections such as [windows] may be opened twice, but their keys
            // still count as one set.
            auto [seen, first] = keyLine.emplace(section + "\n" + key, number);
            if (!first)
                return fail("'" + key + "' is given twice in [" + section + "] (first at line " +
                            std::to_string(seen->second) + ")");
        }
        long n = 0;
        bool ok = true;
        if (section == "windows") {
            // The value is parsed before the key is looked at, since the known keys here all take
            // a number. An unknown key is reported as such even if its value is bad too.
            ok = ParseNumber(value, 0, 0xFFFFFFFFL, &n);
            if (key == "platform") m.version.platformId = static_cast<DWORD>(n);
            else if (key == "major") m.version.major = static_cast<DWORD>(n);
            else if (key == "minor") m.version.minor = static_cast<DWORD>(n);
            else if (key == "build") m.version.build = static_cast<DWORD>(n);
            else if (key == "codepage") {
                m.version.codePage = static_cast<UINT>(n);
                // `ok` is tested first so that text that is no number is reported as a bad value
                // and not as code page 0.
                if (ok && !platform::ConvertibleCodePage(m.version.codePage))
                    return fail("code page " + value + " is not known here");
            } else return fail("unknown key '" + key + "'");
        } else if (floppy) {
            if (key == "image") {
                floppy->path = Relative(path, value);
                ok = !value.empty();
                imageLine[floppy - m.floppy] = number;
            } else if (key == "media") {
                floppy->mediaTypes.clear();
                size_t start = 0;
                // Splits the value at blanks: in "F3_720_512 F3_640_512" the first word ends at 10
                // and the next starts at 11. Two blanks in a row give an empty word, which is
                // skipped.
                while (ok && start < value.size()) {
                    size_t end = value.find_first_of(" \t", start);
                    std::string word = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
                    int type;
                    if (!word.empty()) {
                        if (!ParseMediaType(word, &type)) return fail("unknown media type '" + word + "'");
                        floppy->mediaTypes.push_back(type);
                    }
                    start = end == std::string::npos ? value.size() : end + 1;
                }
                // An empty value leaves the list empty and is refused, so a described drive has at
                // least one type.
                ok = !floppy->mediaTypes.empty();
            } else if (key == "lock") {
                ok = value == "refuse" || value == "allow";
                floppy->switches.lockRefused = value == "refuse";
            } else if (key == "fail-write-at") {
                // Blocks are cylinders of 18432 bytes, and a 1.44 MB medium has 80 of them: block
                // 79 covers bytes 1456128 to 1474559. Leaving the key out keeps -1, which means no
                // such fault; the file cannot write -1 itself.
                ok = ParseNumber(value, 0, 79, &n);
                floppy->switches.failWriteAt = static_cast<int>(n);
            } else if (key == "corrupt-write-at") {
                ok = ParseNumber(value, 0, 79, &n);
                floppy->switches.corruptWriteAt = static_cast<int>(n);
            } else if (key == "fail-read-at") {
                ok = ParseNumber(value, 0, 79, &n);
                floppy->switches.failReadAt = static_cast<int>(n);
            } else if (key == "flush") {
                ok = value == "fail" || value == "ok";
                floppy->switches.flushFails = value == "fail";
            } else if (key == "cylinder-time") {
                ok = ParseNumber(value, 0, 60000, &n);
                floppy->switches.cylinderTime = static_cast<uint32_t>(n);
            } else if (key == "write-protected") {
                ok = ParseYes(value, &floppy->switches.writeProtected);
            } else if (key == "open") {
                ok = value == "fail" || value == "ok";
                floppy->switches.openFails = value == "fail";
            } else {
                return fail("unknown key '" + key + "'");
            }
        } else if (recorder) {
            if (key == "letter") {
                // An empty value is allowed here and gives a recorder without a drive letter.
                ok = ParseLetter(value, &recorder->letter, true);
            } else if (key == "target") {
                recorder->target = Relative(path, value);
                ok = !value.empty();
                // An empty target skips the check of its kind and is reported as a bad value
                // below.
                if (ok) {
                    if (std::string bad = CheckTarget(recorder->target); !bad.empty()) return fail(bad);
                }
            } else if (key == "fail-recordings") {
                ok = ParseNumber(value, 0, 1000000, &n);
                recorder->switches.failRecordings = static_cast<int>(n);
            } else if (key == "disc") {
                ok = value == "blank" || value == "not-blank" || value == "too-small";
                recorder->switches.disc = value == "not-blank"   ? RecorderDisc::NotBlank
                                          : value == "too-small" ? RecorderDisc::TooSmall
                                                                 : RecorderDisc::Blank;
            } else if (key == "corrupt-sector") {
                ok = ParseNumber(value, 0, 0x7FFFFFFF, &n);
                recorder->switches.corruptSector = n;
            } else if (key == "speed") {
                // Starts at 1 because 0 means unlimited in the switches; a file gets that by
                // leaving the key out.
                ok = ParseNumber(value, 1, 1000000, &n);
                recorder->switches.speed = static_cast<int>(n);
            } else {
                return fail("unknown key '" + key + "'");
            }
        } else if (reader) {
            if (key != "disc") return fail("unknown key '" + key + "'");
            // Unlike an image or a target, an empty disc is accepted and stays empty.
            reader->disc = value.empty() ? "" : Relative(path, value);
        } else if (section == "services") {
            if (key == "vwin32") {
                ok = value == "missing" || value == "present";
                m.services.vwin32Missing = value == "missing";
            } else if (key == "cdburn") {
                ok = value == "missing" || value == "present";
                m.services.cdburnMissing = value == "missing";
            } else if (key == "discmaster") {
                ok = value == "missing" || value == "open-fails" || value == "present";
                m.services.discMaster = value == "missing" ? ServiceState::Missing
                                        : value == "open-fails" ? ServiceState::OpenFails
                                                                : ServiceState::Present;
            } else if (key == "discmaster2") {
                ok = value == "missing" || value == "present";
                m.services.discMaster2Missing = value == "missing";
            } else {
                return fail("unknown key '" + key + "'");
            }
        } else if (section == "clock") {
            if (key != "scale") return fail("unknown key '" + key + "'");
            char* end = nullptr;
            // The range test below also refuses what strtod reads as "inf" or "nan", since a
            // comparison with NaN is false. A scale of 0 is accepted.
            m.clockScale = std::strtod(value.c_str(), &end);
            // Up to 1000 times real time: a scaled wait stays a finite sleep.
            ok = !value.empty() && *end == '\0' && m.clockScale >= 0 && m.clockScale <= 1000;
        } else if (section.rfind("removable ", 0) == 0) {
            // A removable drive is described by its header alone, so a key under it is an error.
            return fail("unknown key '" + key + "'");
        } else {
            // Only lines before the first header get here, as unknown section names have already
            // failed.
            return fail("'" + key + "' outside a section");
        }
        // The branches above meet here: they clear `ok` for a value that does not fit, and this
        // names the value and its key.
        if (!ok) return fail("bad value '" + value + "' for " + key);
    }
    for (int i = 0; i < 2; ++i) {
        if (m.floppy[i].present && m.floppy[i].path.empty()) {
            // Points the message at the section's header, since a missing key has no line of its
            // own.
            number = floppyLine[i];
            return fail("[floppy " + std::string(1, static_cast<char>('A' + i)) + "] needs an image");
        }
    }
    // Needs the loop above, which has made sure that a present drive has a path. Problems with the
    // file itself are reported at the line of the image key, and a good path is replaced by its
    // real one.
    for (int i = 0; i < 2; ++i) {
        if (!m.floppy[i].present) continue;
        if (std::string bad = CheckImage(&m.floppy[i]); !bad.empty()) {
            *error = path + ":" + std::to_string(imageLine[i]) + ": " + bad;
            return false;
        }
    }
    for (size_t i = 0; i < m.recorders.size(); ++i) {
        // Only absence is left to find: a target that was given has been checked on its own line.
        if (m.recorders[i].target.empty()) {
            number = recorderLine[i];
            return fail("[recorder " + std::to_string(i) + "] needs a target");
        }
    }
    *machine = std::move(m);
    return true;
}

}  // namespace platform::machine
