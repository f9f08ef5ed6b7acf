// Fixtures of the drive tests: described machines written as machine files,
// recorded message boxes, a frozen clock, device traffic recorded between
// the program and the layer's devices, and archives whose floppy data end in
// a chosen cylinder.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "job/job_state.h"
#include "archive/resources.h"
#include "fdwrite/floppy_writer.h"
#include "floppy/floppy_image.h"
#include "platform/machine/described/machine_file.h"
#include "platform/win32/devices.h"
#include "platform/win32/files.h"
#include "platform/win32/memory.h"
#include "platform/win32/objects.h"
#include "platform/win32/time.h"
#include "platform/win32/user.h"
#include "platform/win32/vwin32.h"
#include "tests/support/support.h"

namespace drives_testing {

using testing_support::Bytes;
using testing_support::TempDir;

constexpr size_t kImageBytes = 1474560;
constexpr size_t kCylinder = 18432;

// Loads a machine file written into dir and makes it the machine.
inline void UseMachine(const TempDir& dir, const std::string& text) {
    std::string path = dir / "machine.conf";
    std::ofstream(path) << text;
    platform::machine::Machine m;
    std::string error;
    ASSERT_TRUE(platform::machine::LoadMachineFile(path, &m, &error)) << error;
    platform::machine::SetMachine(m);
}

struct Box {
    std::string text, caption;
    UINT type;
    bool owned;
};

// Records every message box and answers OK.
class BoxRecorder {
public:
    BoxRecorder() {
        Boxes().clear();
        platform::SetMessageBoxHandler(&Record);
    }
    ~BoxRecorder() { platform::SetMessageBoxHandler(nullptr); }
    std::vector<Box> boxes() const {
        std::lock_guard<std::mutex> lock(Mutex());
        return Boxes();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Boxes().clear();
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Box& b : boxes()) out.push_back(b.text);
        return out;
    }

private:
    static std::vector<Box>& Boxes() {
        static std::vector<Box> boxes;
        return boxes;
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static int Record(HWND owner, const char* text, const char* caption, UINT type) {
        std::lock_guard<std::mutex> lock(Mutex());
        Boxes().push_back({text ? text : "", caption ? caption : "", type, owner != nullptr});
        return IDOK;
    }
};

// Time that stands still (so that two compositions are alike to the byte);
// every wait is counted and may call a hook.
class FrozenClock : public platform::Clock {
public:
    FrozenClock() { platform::SetClock(this); }
    ~FrozenClock() override { platform::SetClock(nullptr); }
    void Sleep(DWORD milliseconds) override {
        slept_ += milliseconds;
        if (onSleep) onSleep(milliseconds);
        std::this_thread::yield();
    }
    int64_t NowMilliseconds() override { return 1'700'000'000'000; }
    int64_t slept() const { return slept_; }
    std::function<void(DWORD)> onSleep;

private:
    std::atomic<int64_t> slept_{0};
};

// One call between the program and a device, with the job state it saw.
struct DeviceEvent {
    std::string device;
    std::string op;  // "open", "read", "write", "ioctl", "close"
    DWORD code = 0;
    uint64_t position = 0;
    DWORD size = 0;
    DIOC_REGISTERS regs{};
    DISKIO io{};
    Bytes data;  // what a write (raw or through a DISKIO packet) carried, or a read brought
    bool ok = false;
    int32_t writeDone = 0, writeTotal = 0;
    uint8_t jobRunning = 0;
};

// Puts itself between CreateFileA and the machine's devices and records the
// traffic; `beforeWrite` runs before a write reaches the device.
class DeviceRecorder {
public:
    DeviceRecorder() {
        Current() = this;
        platform::SetDeviceOpener(&Open);
    }
    ~DeviceRecorder() {
        platform::SetDeviceOpener(nullptr);
        Current() = nullptr;
    }
    std::vector<DeviceEvent> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }
    std::vector<DeviceEvent> events(const std::string& op) const {
        std::vector<DeviceEvent> out;
        for (const DeviceEvent& e : events()) {
            if (e.op == op) out.push_back(e);
        }
        return out;
    }
    std::function<void(const DeviceEvent&)> beforeWrite;
    // Answers true for a device control call that is to fail without
    // reaching the device.
    std::function<bool(const DeviceEvent&)> failIoctl;
    // Answers a device control call in the device's place (true when it
    // did): fills `out` and the count of bytes returned as a drive would.
    std::function<bool(const DeviceEvent&, void* out, DWORD outSize, DWORD* returned)> answerIoctl;

private:
    class Recorded : public platform::KernelObject {
    public:
        Recorded(std::shared_ptr<platform::KernelObject> inner, std::string name)
            : inner_(std::move(inner)), name_(std::move(name)) {}
        ~Recorded() override {
            if (Current()) Current()->Add(Base("close"));
        }
        BOOL Read(void* b, DWORD n, DWORD* done) override {
            DeviceEvent e = Base("read");
            e.position = position_;
            e.size = n;
            BOOL ok = inner_->Read(b, n, done);
            if (ok) {
                position_ += *done;
                e.data.assign(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + *done);
            }
            e.ok = ok;
            Current()->Add(e);
            return ok;
        }
        BOOL Seek(int64_t d, DWORD m, uint64_t* p) override {
            BOOL ok = inner_->Seek(d, m, p);
            if (ok) position_ = *p;
            return ok;
        }
        BOOL Size(uint64_t* s) override { return inner_->Size(s); }
        BOOL Write(const void* b, DWORD n, DWORD* done) override {
            DeviceEvent e = Base("write");
            e.position = position_;
            e.size = n;
            e.data.assign(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
            if (Current()->beforeWrite) Current()->beforeWrite(e);
            BOOL ok = inner_->Write(b, n, done);
            if (ok) position_ += *done;
            e.ok = ok;
            Current()->Add(e);
            return ok;
        }
        BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
            DeviceEvent e = Base("ioctl");
            e.code = code;
            bool diskWrite = false;
            const uint8_t* diskData = nullptr;
            if (in && inSize >= sizeof(DIOC_REGISTERS)) {
                std::memcpy(&e.regs, in, sizeof e.regs);
                if (code == VWIN32_DIOC_DOS_INT25 || code == VWIN32_DIOC_DOS_INT26 || code == VWIN32_DIOC_DOS_DRIVEINFO) {
                    if (auto* io = static_cast<DISKIO*>(platform::ResolveFlatAddress(e.regs.reg_EBX, sizeof(DISKIO)))) {
                        std::memcpy(&e.io, io, sizeof e.io);
                        diskData = static_cast<uint8_t*>(platform::ResolveFlatAddress(e.io.dwBuffer, e.io.wSectors * 512u));
                        if (diskData && code != VWIN32_DIOC_DOS_INT25) e.data.assign(diskData, diskData + e.io.wSectors * 512u);
                    }
                    diskWrite = code != VWIN32_DIOC_DOS_INT25;
                }
            }
            if (diskWrite && Current()->beforeWrite) Current()->beforeWrite(e);
            if (Current()->failIoctl && Current()->failIoctl(e)) {
                Current()->Add(e);
                SetLastError(ERROR_GEN_FAILURE);
                return FALSE;
            }
            if (Current()->answerIoctl && Current()->answerIoctl(e, out, outSize, returned)) {
                e.ok = true;
                Current()->Add(e);
                return TRUE;
            }
            BOOL ok = inner_->IoControl(code, in, inSize, out, outSize, returned);
            e.ok = ok;
            if (diskData && code == VWIN32_DIOC_DOS_INT25) e.data.assign(diskData, diskData + e.io.wSectors * 512u);
            if (out && outSize >= sizeof(DIOC_REGISTERS) && in && inSize >= sizeof(DIOC_REGISTERS)) {
                DIOC_REGISTERS after;
                std::memcpy(&after, out, sizeof after);
                e.ok = ok && !(after.reg_Flags & CARRY_FLAG);
            }
            Current()->Add(e);
            return ok;
        }

    private:
        DeviceEvent Base(const char* op) const {
            DeviceEvent e;
            e.device = name_;
            e.op = op;
            e.writeDone = writeDone;
            e.writeTotal = writeTotal;
            e.jobRunning = jobRunning;
            return e;
        }
        std::shared_ptr<platform::KernelObject> inner_;
        std::string name_;
        uint64_t position_ = 0;
    };

    static DeviceRecorder*& Current() {
        static DeviceRecorder* current = nullptr;
        return current;
    }
    static std::shared_ptr<platform::KernelObject> Open(const char* name, DWORD access, DWORD share, DWORD flags) {
        auto inner = platform::OpenMachineDevice(name, access, share, flags);
        DeviceEvent e;
        e.device = name;
        e.op = "open";
        e.ok = inner != nullptr;
        Current()->Add(e);
        if (!inner) return nullptr;
        return std::make_shared<Recorded>(inner, name);
    }
    void Add(const DeviceEvent& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
    }
    mutable std::mutex mutex_;
    std::vector<DeviceEvent> events_;
};

// A base image of the 33 system sectors: a boot sector, both FATs with
// their media bytes, an empty root directory.
inline Bytes BaseImage() {
    Bytes base(33 * 512, 0);
    for (size_t i = 0; i < 510; ++i) base[i] = static_cast<uint8_t>(i * 7 + 1);
    base[510] = 0x55;
    base[511] = 0xAA;
    for (size_t fat : {size_t{512}, size_t{5120}}) {
        base[fat] = 0xF0;
        base[fat + 1] = 0xFF;
        base[fat + 2] = 0xFF;
    }
    return base;
}

// An archive with the texts the floppy side shows ("T1026" for text 1026)
// and the three floppy entries (no kernel map when it is null).
inline std::string WriteFloppyArchive(const TempDir& dir, const Bytes& base, const Bytes* kernelMap,
                                      const Bytes& readme) {
    testing_support::ArchiveBuilder b;
    for (ResourceId id : {1006, 1024, 1026, 1027, 1028, 1030}) b.Add(id, "T" + std::to_string(id));
    b.Add(kBaseFloppyImage, base);
    if (kernelMap) b.Add(kKernelMapFile, *kernelMap);
    b.Add(kReadmeFile, readme);
    return b.WriteTo(dir / "install.dat");
}

// Such an archive whose floppy data end `dataBytes` into the image.
inline std::string WriteJobArchive(const TempDir& dir, size_t dataBytes, bool withKernelMap = true) {
    size_t rest = dataBytes > 33 * 512 + 1000 ? dataBytes - 33 * 512 - 1000 : 512;
    Bytes kernelMap = testing_support::Pattern(rest, 3);
    return WriteFloppyArchive(dir, BaseImage(), withKernelMap ? &kernelMap : nullptr,
                              testing_support::Pattern(1000, 4));
}

// The image the job composes, composed here on the frozen clock.
inline Bytes ComposedImage() {
    Bytes image(kImageBytes);
    EXPECT_TRUE(FloppyImageWhole(ComposeFloppyImage(image.data(), archiveHandle)));
    return image;
}

// Puts the job state and the floppy side's device state back to their
// start; platform flags as the machine's version gives them.
inline void ResetFloppySide(bool nt, bool windows95 = false) {
    jobRunning = 0;
    jobFailed = 0;
    abortRequested = 0;
    closeRequested = 0;
    writeTotal = 0;
    writeDone = 0;
    CloseFloppyHandle();
    if (vwin32Handle != INVALID_HANDLE_VALUE) CloseHandle(vwin32Handle);
    vwin32Handle = INVALID_HANDLE_VALUE;
    firstFloppyDrive = 0;
    std::memset(mediaGeometry, 0, sizeof mediaGeometry);
    mediaIndex = 0;
    floppyCylinders = floppyBytesPerSector = floppyTotalSectors = 0;
    isNtPlatform = nt;
    isNt5OrLater = nt;
    isVistaOrLater = nt;
    isWindows95 = windows95;
}

// Runs f on a thread of its own (the writers lower their thread's
// priority) and waits for it.
template <typename F>
void OnWorkerThread(F f) {
    std::thread t(f);
    t.join();
}

// A medium filled with one byte, so that untouched cylinders show.
inline void WriteMedium(const std::string& path, uint8_t fill) {
    testing_support::WriteFileBytes(path, testing_support::Repeat(fill, kImageBytes));
}

// The status flags (O_RDWR, O_DIRECT, O_DSYNC, ...) of this process's
// descriptors on a file, read from /proc.
inline std::vector<int> OpenFlagsOf(const std::string& path) {
    std::vector<int> flags;
    std::error_code ec;
    std::string target = std::filesystem::canonical(path, ec).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code e;
        if (std::filesystem::read_symlink(entry.path(), e).string() != target) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        std::string value;
        while (info >> key >> value) {
            if (key == "flags:") flags.push_back(static_cast<int>(std::stol(value, nullptr, 8)));
        }
    }
    return flags;
}

// Their access modes (O_RDONLY, O_RDWR).
inline std::vector<int> AccessModesOf(const std::string& path) {
    std::vector<int> modes;
    for (int flags : OpenFlagsOf(path)) modes.push_back(flags & O_ACCMODE);
    return modes;
}

}  // namespace drives_testing
