// Recording with libburn: the machine's recorders, one data track at a time,
// and the libraries' messages.
#include <stdint.h>
#include <libisofs/libisofs.h>
#include <libburn/libburn.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/com/linux/object.h"
#include "platform/com/recording.h"
#include "platform/com/testing.h"
#include "platform/machine/described/faults.h"
#include "platform/machine/machine.h"
#include "platform/machine/linux/linux_drives.h"
#include "platform/machine/linux/recorder_scanner.h"
#include "platform/win32/objects.h"

namespace platform::com {
namespace {

// libburn serves one drive operation of this process at a time: a scan must
// not run while a drive is grabbed.
std::mutex& BurnMutex() {
    // Built on first use, so it exists whenever the first caller comes. Where locks nest, this one
    // is taken first: namesMutex, activityMutex and the lock in DrainLibraryMessages are taken
    // inside it, and the reverse order could deadlock.
    static std::mutex mutex;
    return mutex;
}

// What has been asked of one recorder since the process started. Attempts count, whether they
// succeed or not.
struct Activity {
    int recordings = 0;
    int ejects = 0;
};
std::mutex activityMutex;
// Tells DrainLibraryMessages that libisofs is initialised and its message queue may be read.
std::atomic<bool> isofsReady{false};
// Atomic, so it can be set or cleared while another thread records.
std::atomic<RecordingProgressObserver> progressObserver{nullptr};
std::map<std::string, Activity>& ActivityByAddress() {
    static std::map<std::string, Activity> activity;
    return activity;
}

void InitBurn() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Messages are queued, never printed by libburn itself; libburn
        // installs no signal handlers unless asked, and is not asked.
        burn::burn_initialize();
        burn::burn_msgs_set_severities(const_cast<char*>("WARNING"), const_cast<char*>("NEVER"),
                                       const_cast<char*>("libburn: "));
    });
}

// Turns "out.iso" into "/tmp/out.iso" when the working directory is /tmp. An empty path stays
// empty, which matters because an empty target marks a real drive. If getcwd fails, the path is
// returned as it came.
std::string Absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

std::u16string Wide(const std::string& text) { return WideFromUtf8(text); }

constexpr char kDeviceClass[] = "#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";

struct DriveNames {
    std::string vendor, product, revision;
};
// Guards NamesByAddress. ScanRecorders fills that map and MachineRecorders reads it, because the
// recorders that RecordersOfScan returns carry only an address and a letter.
std::mutex namesMutex;
std::map<std::string, DriveNames>& NamesByAddress() {
    static std::map<std::string, DriveNames> names;
    return names;
}

// CD drives of sysfs that the scan did not find because they cannot be
// opened are named on standard error.
void ReportUnopenableCdDrives(const std::set<std::string>& found) {
    for (const machine::BlockDeviceInfo& d : machine::ScanBlockDevices(machine::SysfsRoot() + "/block")) {
        if (d.name.rfind("sr", 0) != 0) continue;
        std::string device = "/dev/" + d.name;
        if (found.count(device)) continue;
        // O_NONBLOCK lets the open succeed on a drive with no disc in it.
        int fd = open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // A drive that opens is not reported, even though the scan did not list it.
        if (fd >= 0) {
            close(fd);
            continue;
        }
        machine::ReportUnopenableDrive(device, errno);
    }
}

// This machine's recorders as libburn's drive scan finds them.
std::vector<machine::Recorder> ScanRecorders(const machine::Machine& m) {
    InitBurn();
    std::vector<ScannedDrive> drives;
    std::set<std::string> found;
    {
        std::lock_guard<std::mutex> lock(BurnMutex());
        burn::burn_drive_info* infos = nullptr;
        unsigned int count = 0;
        // The scan runs on a thread of libburn's that fills infos and count
        // when it ends: ask again until it has.
        int scanned;
        while ((scanned = burn::burn_drive_scan(&infos, &count)) == 0) usleep(10000);
        // A negative result is a failed scan and yields no drives, so the function goes on with
        // empty lists.
        if (scanned > 0 && infos) {
            std::lock_guard<std::mutex> names(namesMutex);
            for (unsigned int i = 0; i < count; ++i) {
                char adr[BURN_DRIVE_ADR_LEN] = {};
                if (burn::burn_drive_get_adr(&infos[i], adr) <= 0) continue;
                // Read-only drives are entered as well; otherwise ReportUnopenableCdDrives would
                // probe drives the scan has already seen.
                found.insert(adr);
                drives.push_back({adr, infos[i].write_cdr != 0});
                if (infos[i].write_cdr)
                    NamesByAddress()[adr] = {infos[i].vendor, infos[i].product, infos[i].revision};
            }
            burn::burn_drive_info_free(infos);
        }
        DrainLibraryMessages();
    }
    ReportUnopenableCdDrives(found);
    return RecordersOfScan(drives, m);
}

// The initialiser runs for its side effect: it registers the scanner during static initialisation,
// before any call into this layer is needed.
[[maybe_unused]] const bool scannerRegistered = [] {
    machine::SetRecorderScanner(ScanRecorders);
    return true;
}();

// Callers must hold activityMutex. An address seen for the first time gets an entry with zero
// counts.
Activity& ActivityOf(const std::string& address) { return ActivityByAddress()[address]; }

// Empties a described recorder's file, which libburn does not: only a file
// or a disk, and never the archive the program holds open for reading.
// Returns why it cannot be recorded into, empty when it can.
std::string PrepareTarget(const std::string& target) {
    // Opens without O_TRUNC, because the file may be emptied only after the checks below. A
    // missing file is created, and O_NONBLOCK keeps a FIFO without a reader from blocking the
    // open.
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return std::string("cannot open (") + std::strerror(errno) + ")";
    struct stat st;
    std::string why;
    if (fstat(fd, &st) != 0) why = std::string("cannot open (") + std::strerror(errno) + ")";
    else if (HeldForReadingOnly(st.st_dev, st.st_ino)) why = "is a file the program reads";
    else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) why = "is neither a file nor a block device";
    else if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) why = std::string("cannot empty (") + std::strerror(errno) + ")";
    close(fd);
    return why;
}

// A real optical drive's data track ends in 300 KiB of zeros, so that
// read-ahead at the end of a track-at-once disc meets no run-out blocks; a
// described recorder's file receives exactly the image.
int TrackTail(const RecorderInfo& recorder) { return recorder.target.empty() ? 300 * 1024 : 0; }

// Gives up the caller's reference, cancelling first where the source supports it. Null is
// accepted.
void FreeSource(burn::burn_source* source) {
    if (!source) return;
    if (source->version >= 1 && source->cancel) source->cancel(source);
    burn::burn_source_free(source);
}

// A source that hands on another's bytes no faster than `speed` KB/s (1000
// bytes) of real time: a described recorder that takes a recorder's time.
struct PacedSource {
    // Counted reference, taken in PacedSourceOf and dropped in FreePaced.
    burn::burn_source* inner = nullptr;
    // Must be above zero, because ReadPaced divides by it. RecordTrack wraps a source only when it
    // is.
    int speed = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    uint64_t bytes = 0;
};

PacedSource* PacedOf(burn::burn_source* source) { return static_cast<PacedSource*>(source->data); }

int ReadPaced(burn::burn_source* source, unsigned char* buffer, int size) {
    PacedSource* p = PacedOf(source);
    burn::burn_source* inner = p->inner;
    // A version 1 source may leave `read` null and offer only read_xt, as StreamTrackSource does.
    int got = inner->version >= 1 && inner->read_xt ? inner->read_xt(inner, buffer, size)
                                                    : inner->read(inner, buffer, size);
    if (got > 0) {
        p->bytes += static_cast<uint64_t>(got);
        // At `speed` thousand bytes a second, n bytes are due n * 1000 / speed microseconds after
        // the start: 2048000 bytes at 1000 KB/s are due after 2.048 s. Measuring from the start
        // rather than from the last read keeps small delays from adding up.
        std::this_thread::sleep_until(p->start + std::chrono::microseconds(p->bytes * 1000 / p->speed));
    }
    return got;
}

off_t PacedSize(burn::burn_source* source) { return PacedOf(source)->inner->get_size(PacedOf(source)->inner); }

int SetPacedSize(burn::burn_source* source, off_t size) {
    burn::burn_source* inner = PacedOf(source)->inner;
    return inner->set_size ? inner->set_size(inner, size) : 0;
}

// Frees what the wrapper refers to, but not the burn_source struct itself, which burn_source_free
// releases.
void FreePaced(burn::burn_source* source) {
    burn::burn_source_free(PacedOf(source)->inner);
    delete PacedOf(source);
}

int CancelPaced(burn::burn_source* source) {
    burn::burn_source* inner = PacedOf(source)->inner;
    return inner->version >= 1 && inner->cancel ? inner->cancel(inner) : 1;
}

// `inner` paced at `speed`, holding its own reference to it; null when there
// is no memory.
burn::burn_source* PacedSourceOf(burn::burn_source* inner, int speed) {
    // Zeroed memory, so callbacks that are not set below are null.
    auto* source = static_cast<burn::burn_source*>(std::calloc(1, sizeof(burn::burn_source)));
    auto* data = new (std::nothrow) PacedSource;
    if (!source || !data) {
        // Either allocation may have failed alone; both calls accept null.
        std::free(source);
        delete data;
        return nullptr;
    }
    data->inner = inner;
    data->speed = speed;
    // Raised only once nothing can fail any more, so a null result leaves `inner` as it was and
    // the caller can still use it directly.
    ++inner->refcount;
    source->refcount = 1;
    source->version = 1;
    source->read_xt = ReadPaced;
    source->get_size = PacedSize;
    source->set_size = SetPacedSize;
    source->free_data = FreePaced;
    source->cancel = CancelPaced;
    source->data = data;
    return source;
}

}  // namespace

std::vector<machine::Recorder> RecordersOfScan(const std::vector<ScannedDrive>& drives,
                                               const machine::Machine& m) {
    std::vector<std::string> addresses;
    for (const ScannedDrive& d : drives)
        if (d.writesCdr) addresses.push_back(d.address);  // a reader cannot record a CD-R
    // Sorting makes index and letter independent of the scan's order. The order is textual:
    // /dev/sr10 comes before /dev/sr2.
    std::sort(addresses.begin(), addresses.end());
    bool taken[26] = {true, true, true};  // A:, B: and the system disk C:
    for (const machine::RemovableDrive& d : m.removable) {
        if (d.letter >= 'A' && d.letter <= 'Z') taken[d.letter - 'A'] = true;
    }
    std::vector<machine::Recorder> recorders;
    for (const std::string& address : addresses) {
        machine::Recorder r;
        r.address = address;
        // Takes the first free letter from D: on. With a removable drive at D:, two recorders get
        // E: and F:. When no letter is left, the recorder is still listed, without one.
        for (int i = 3; i < 26 && !r.letter; ++i) {
            if (!taken[i]) {
                taken[i] = true;
                r.letter = static_cast<char>('A' + i);
            }
        }
        recorders.push_back(r);
    }
    return recorders;
}

// Builds the list afresh on each call. A recorder's index is its position in the list, and
// devicePath and a described recorder's uniqueId are derived from it.
std::vector<RecorderInfo> MachineRecorders() {
    const machine::Machine& m = machine::TheMachine();
    std::vector<machine::Recorder> list = machine::MachineRecorderList();
    std::vector<RecorderInfo> recorders;
    for (size_t i = 0; i < list.size(); ++i) {
        const machine::Recorder& from = list[i];
        RecorderInfo r;
        r.index = static_cast<int>(i);
        r.devicePath = "\\Device\\CdRom" + std::to_string(i);
        r.letter = from.letter;
        // A described recorder writes to a file or block device. Its non-empty target is what the
        // code below uses to tell it from a real drive.
        if (m.described) {
            r.uniqueId = Wide("\\\\?\\stdio#cdrom#" + std::to_string(i) + kDeviceClass);
            r.target = Absolute(from.target);
            // The "stdio:" prefix makes libburn treat the path as a drive: /tmp/disc.iso becomes
            // stdio:/tmp/disc.iso.
            r.address = "stdio:" + r.target;
            r.vendor = "BOOTDISK";
            r.product = "FILE RECORDER";
            r.revision = "1.0";
        } else {
            r.uniqueId = Wide("\\\\?\\scsi#cdrom#" + from.address + kDeviceClass);
            r.address = from.address;
            std::lock_guard<std::mutex> names(namesMutex);
            // An address the scan has not named gets an empty entry here, and so empty texts.
            const DriveNames& n = NamesByAddress()[from.address];
            r.vendor = n.vendor;
            r.product = n.product;
            r.revision = n.revision;
        }
        recorders.push_back(r);
    }
    return recorders;
}

// Records one track and waits until the drive is idle. It takes over the caller's reference to
// track.source and gives it up on every path, so the caller must not use the source afterwards.
// BurnMutex is held throughout, so other recordings, ejects and scans wait. `detail` is cleared
// first and stays empty on success.
RecordOutcome RecordTrack(const RecorderInfo& recorder, TrackSource track, uint64_t size, bool simulate,
                          bool eject, std::string* detail) {
    detail->clear();
    // Says a line of the failure, as the diagnostics and as its detail.
    auto say = [detail](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        *detail = line;
    };
    InitBurn();
    std::lock_guard<std::mutex> lock(BurnMutex());
    int attempt;
    {
        std::lock_guard<std::mutex> activity(activityMutex);
        // The attempt is counted before anything can fail, starting at 1. Its number is kept
        // because RecordingFaultOf decides by recorder and attempt.
        attempt = ++ActivityOf(recorder.address).recordings;
        if (eject) ++ActivityOf(recorder.address).ejects;
    }
    if (!recorder.target.empty()) {
        // Runs before the fault switch, so an attempt that is to fail still empties the target.
        if (std::string why = PrepareTarget(recorder.target); !why.empty()) {
            say("recorder " + std::to_string(recorder.index) + ": " + recorder.target + " " + why);
            FreeSource(track.source);
            return RecordOutcome::DeviceUnavailable;
        }
        switch (machine::RecordingFaultOf(recorder.index, attempt)) {
        case machine::RecordingFault::None: break;
        case machine::RecordingFault::Fails:
            say("recorder " + std::to_string(recorder.index) + ": recording " + std::to_string(attempt) +
                " fails as the machine says");
            FreeSource(track.source);
            return RecordOutcome::Failed;
        case machine::RecordingFault::NotBlank:
            FreeSource(track.source);
            return RecordOutcome::NotBlank;
        case machine::RecordingFault::TooSmall:
            FreeSource(track.source);
            return RecordOutcome::TooLarge;
        }
    }

    burn::burn_drive_info* info = nullptr;
    std::string address = recorder.address;
    // The final 1 asks libburn to load the tray. The address is copied first because the call
    // takes a mutable char pointer.
    if (burn::burn_drive_scan_and_grab(&info, address.data(), 1) <= 0 || !info) {
        *detail = DrainLibraryMessages();
        FreeSource(track.source);
        return RecordOutcome::DeviceUnavailable;
    }
    burn::burn_drive* drive = info[0].drive;
    // Failed is the default, so a step below can simply jump to `done`. disc and opts start null
    // so that the clean-up there frees only what was made.
    RecordOutcome outcome = RecordOutcome::Failed;
    burn::burn_disc* disc = nullptr;
    burn::burn_write_opts* opts = nullptr;
    switch (burn::burn_disc_get_status(drive)) {
    case burn::BURN_DISC_BLANK:
        break;
    case burn::BURN_DISC_EMPTY:
    case burn::BURN_DISC_UNREADY:
        outcome = RecordOutcome::NoMedia;
        goto done;
    // Appendable, full and unsuitable discs all end here: only a blank disc is written.
    default:
        outcome = RecordOutcome::NotBlank;
        goto done;
    }
    {
        // The inner scope lets the jumps above pass the initialised variables declared in it,
        // which C++ would otherwise refuse.
        disc = burn::burn_disc_create();
        burn::burn_session* session = burn::burn_session_create();
        burn::burn_disc_add_session(disc, session, BURN_POS_END);
        // The disc holds its own reference, so `session` can still be used below until the disc is
        // freed.
        burn::burn_session_free(session);
        burn::burn_track* t = burn::burn_track_create();
        // Starts at offset 0, adds the tail and pads the last sector with zeros.
        burn::burn_track_define_data(t, 0, TrackTail(recorder), 1, BURN_MODE1);
        // A described recorder of a given speed takes its time.
        const int speed = machine::RecordingSpeedOf(recorder.index);
        // If there is no memory for the wrapper, the recording goes on unpaced.
        burn::burn_source* paced = speed > 0 ? PacedSourceOf(track.source, speed) : nullptr;
        bool sourceSet = burn::burn_track_set_source(t, paced ? paced : track.source) == burn::BURN_SOURCE_OK;
        // The track has taken its own reference, which keeps the wrapper alive until the disc is
        // freed. If the track refused it, this frees the wrapper at once.
        if (paced) burn::burn_source_free(paced);
        burn::burn_session_add_track(session, t, BURN_POS_END);
        burn::burn_track_free(t);
        // Tested only after the track has been handed to the disc, so freeing the disc cleans it
        // up as well.
        if (!sourceSet) goto done;

        opts = burn::burn_write_opts_new(drive);
        burn::burn_write_opts_set_perform_opc(opts, 0);
        // No further session may follow: the disc is closed after this track.
        burn::burn_write_opts_set_multi(opts, 0);
        // A refused write type silently keeps the old one: check.
        if (burn::burn_write_opts_set_write_type(opts, burn::BURN_WRITE_TAO, burn::BURN_BLOCK_MODE1) != 1 &&
            burn::burn_write_opts_set_write_type(opts, burn::BURN_WRITE_SAO, burn::BURN_BLOCK_SAO) != 1)
            goto done;
        // Going on after a refusal could turn a requested dry run into a real recording.
        if (burn::burn_write_opts_set_simulate(opts, simulate ? 1 : 0) != 1) goto done;
        burn::burn_write_opts_set_underrun_proof(opts, 1);
        off_t space = burn::burn_disc_available_space(drive, opts);
        // Rounds up to whole sectors and adds the tail: 5000 bytes need 3 sectors, 6144 bytes, and
        // with the 307200-byte tail of a real drive 313344. A space of zero or less is not taken
        // as proof that the disc is too small.
        if (space > 0 && static_cast<uint64_t>(space) < (size + 2047) / 2048 * 2048 + TrackTail(recorder)) {
            outcome = RecordOutcome::TooLarge;
            goto done;
        }
        // Returns at once; libburn writes on a thread of its own, and the loop below waits for it.
        burn::burn_disc_write(opts, disc);
        burn::burn_progress progress;
        int reported = -1;
        while (burn::burn_drive_get_status(drive, &progress) != burn::BURN_DRIVE_IDLE) {
            // The pointer is loaded once per round, so the null check and the call see the same
            // observer. It runs while BurnMutex is held and must not record, eject or scan itself,
            // which would deadlock.
            if (RecordingProgressObserver observer = progressObserver.load();
                observer && progress.sectors > 0 && progress.sector != reported) {
                reported = progress.sector;
                observer(static_cast<uint64_t>(progress.sector), static_cast<uint64_t>(progress.sectors));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Asked once the drive is idle and before the source is freed. The drive can finish well
        // although the stream failed or ended early, so both answers are needed.
        bool wellDelivered = !track.delivered || track.delivered(track.source);
        if (burn::burn_drive_wrote_well(drive) && wellDelivered) {
            outcome = RecordOutcome::Recorded;
            // Applies to described recorders only, on the finished file; a false result turns the
            // success into a failure.
            if (!recorder.target.empty() && !machine::CorruptRecordedSector(recorder.index, recorder.target))
                outcome = RecordOutcome::Failed;
            // The end, also of a recording too quick for a report on the way.
            if (RecordingProgressObserver observer = progressObserver.load()) {
                // Counts the image's sectors without the tail: 5000 bytes report 3 of 3.
                const uint64_t sectors = (size + 2047) / 2048;
                observer(sectors, sectors);
            }
        }
    }
done:
    // The options and the disc go before the drive they were made for is released. The source
    // comes after the disc, whose track holds a reference of its own.
    if (opts) burn::burn_write_opts_free(opts);
    if (disc) burn::burn_disc_free(disc);
    FreeSource(track.source);
    burn::burn_drive_release(drive, eject ? 1 : 0);
    burn::burn_drive_info_free(info);
    // The queue is always drained, so messages do not leak into the next recording's detail. They
    // replace `detail` only when the recording did not succeed.
    if (std::string last = DrainLibraryMessages(); outcome != RecordOutcome::Recorded && !last.empty()) *detail = last;
    return outcome;
}

// Null switches reporting off.
void SetRecordingProgressObserver(RecordingProgressObserver observer) { progressObserver.store(observer); }

bool EjectRecorder(const RecorderInfo& recorder) {
    InitBurn();
    std::lock_guard<std::mutex> lock(BurnMutex());
    {
        std::lock_guard<std::mutex> activity(activityMutex);
        // Counted before the attempt, for described recorders too, so EjectsOn counts requests
        // rather than opened trays.
        ++ActivityOf(recorder.address).ejects;
    }
    if (!recorder.target.empty()) return true;  // a file has no tray
    burn::burn_drive_info* info = nullptr;
    std::string address = recorder.address;
    // The final 0 tells libburn not to load the tray, which is about to be opened.
    if (burn::burn_drive_scan_and_grab(&info, address.data(), 0) <= 0 || !info) {
        DrainLibraryMessages();
        return false;
    }
    burn::burn_drive_release(info[0].drive, 1);
    burn::burn_drive_info_free(info);
    DrainLibraryMessages();
    return true;
}

void InitIsofs() {
    static std::once_flag once;
    std::call_once(once, [] {
        iso_init();
        iso_set_msgs_severities(const_cast<char*>("WARNING"), const_cast<char*>("NEVER"),
                                const_cast<char*>("libisofs: "));
        // Names reach libisofs as UTF-8 whatever the locale says.
        iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
        // Set last, so another thread draining messages does not call into libisofs before it is
        // set up.
        isofsReady.store(true);
    });
}

std::string DrainLibraryMessages() {
    static std::mutex drainMutex;
    std::lock_guard<std::mutex> lock(drainMutex);
    // Static to keep the large buffer off the stack; drainMutex keeps concurrent calls from
    // overwriting it.
    static char text[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    int code = 0, osErrno = 0, imgid = 0;
    std::string last;
    // Empties the queue: each message is printed, and only the last is returned. The libisofs
    // queue is read second, so its last message wins if it has any.
    while (burn::burn_msgs_obtain(const_cast<char*>("WARNING"), &code, text, &osErrno, severity) > 0) {
        last = std::string("libburn: ") + severity + ": " + text;
        std::fprintf(stderr, "%s\n", last.c_str());
    }
    while (isofsReady.load() && iso_obtain_msgs(const_cast<char*>("WARNING"), &code, &imgid, text, severity) > 0) {
        last = std::string("libisofs: ") + severity + ": " + text;
        std::fprintf(stderr, "%s\n", last.c_str());
    }
    if (!last.empty()) std::fflush(stderr);
    return last;
}

namespace {

// libburn reads on its own thread; the lock also orders its reads before
// what this thread looks at once the drive is idle.
struct StreamSource {
    std::mutex mutex;
    // Counted reference, taken in StreamTrackSource and released in FreeStreamSource.
    IStream* stream = nullptr;
    uint64_t size = 0;   // what the stream holds from its position
    uint64_t delivered = 0;
    // What libburn is told and may change through SetStreamSize. Kept apart from `size`, so that
    // StreamDelivered still compares with the stream's real length.
    off_t fixedSize = 0;
    // Never reset, so one failed read spoils the whole delivery.
    bool failed = false;
};

StreamSource* SourceOf(burn::burn_source* source) { return static_cast<StreamSource*>(source->data); }

int ReadStream(burn::burn_source* source, unsigned char* buffer, int size) {
    StreamSource* s = SourceOf(source);
    std::lock_guard<std::mutex> lock(s->mutex);
    int done = 0;
    // A stream may return less than asked, so reading goes on until the buffer is full or `size`
    // bytes are out. At the end the result is short, then 0.
    while (done < size && s->delivered < s->size) {
        // With 2048 bytes wanted and 1000 left, it asks for 1000, so nothing beyond `size` is read
        // from the stream.
        ULONG want = static_cast<ULONG>(std::min<uint64_t>(size - done, s->size - s->delivered));
        ULONG got = 0;
        if (FAILED(s->stream->Read(buffer + done, want, &got))) {
            s->failed = true;
            return -1;
        }
        // The stream ended early. What was read is returned, and `delivered` stays below `size`,
        // which StreamDelivered reports as false.
        if (got == 0) break;
        done += static_cast<int>(got);
        s->delivered += got;
    }
    return done;
}

off_t StreamSize(burn::burn_source* source) {
    StreamSource* s = SourceOf(source);
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->fixedSize;
}

int SetStreamSize(burn::burn_source* source, off_t size) {
    StreamSource* s = SourceOf(source);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->fixedSize = size;
    return 1;
}

void FreeStreamSource(burn::burn_source* source) {
    StreamSource* s = SourceOf(source);
    {
        // The lock needs its own block: the mutex is part of `s` and must be unlocked before the
        // delete.
        std::lock_guard<std::mutex> lock(s->mutex);
        s->stream->Release();
    }
    delete s;
}

// Reading happens only inside ReadStream, so there is nothing to stop.
int CancelStream(burn::burn_source*) { return 1; }

bool StreamDelivered(burn::burn_source* source) {
    StreamSource* s = SourceOf(source);
    std::lock_guard<std::mutex> lock(s->mutex);
    return !s->failed && s->delivered == s->size;
}

}  // namespace

// Makes a source that reads `size` bytes from the stream's current position; the stream is not
// rewound. The result carries one reference, which RecordTrack gives up. Without memory it returns
// an empty TrackSource.
TrackSource StreamTrackSource(IStream* stream, uint64_t size) {
    // burn_source_free gives the source itself back with free().
    auto* source = static_cast<burn::burn_source*>(std::calloc(1, sizeof(burn::burn_source)));
    auto* data = new (std::nothrow) StreamSource;
    if (data) {
        data->stream = stream;
        data->size = size;
        data->fixedSize = static_cast<off_t>(size);
    }
    if (!source || !data) {
        std::free(source);
        delete data;
        return {};
    }
    // Taken only after both allocations have succeeded, so the failure path has no stream
    // reference to release.
    stream->AddRef();
    source->refcount = 1;
    source->read = nullptr;  // version 1: read_xt instead
    source->get_size = StreamSize;
    source->set_size = SetStreamSize;
    source->free_data = FreeStreamSource;
    source->data = data;
    source->version = 1;
    source->read_xt = ReadStream;
    source->cancel = CancelStream;
    return {source, StreamDelivered};
}

long LiveComObjects() { return LiveObjects().load(); }

int RecordingsOn(int index) {
    // Fetched before activityMutex is taken, so the lock is held only for the lookup.
    std::vector<RecorderInfo> recorders = MachineRecorders();
    // An index outside the list counts as no recordings.
    if (index < 0 || index >= static_cast<int>(recorders.size())) return 0;
    std::lock_guard<std::mutex> activity(activityMutex);
    return ActivityOf(recorders[index].address).recordings;
}

// Includes the ejects asked for through RecordTrack. Counts are kept by address, so recorders with
// the same target share them.
int EjectsOn(int index) {
    std::vector<RecorderInfo> recorders = MachineRecorders();
    if (index < 0 || index >= static_cast<int>(recorders.size())) return 0;
    std::lock_guard<std::mutex> activity(activityMutex);
    return ActivityOf(recorders[index].address).ejects;
}

}  // namespace platform::com
