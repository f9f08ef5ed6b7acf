// The layer's devices and services on described machines: raw floppy
// volumes, the VWIN32 device, drive types and DOS device names, the version,
// memory and threads.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <thread>

#include "platform/win32/drives.h"
#include "platform/win32/threads.h"
#include "platform/win32/version.h"
#include "tests/drives/drives_fixture.h"

using namespace drives_testing;
using testing_support::Pattern;
using testing_support::ReadFileBytes;
using testing_support::Repeat;

namespace {

// Drives the layer through its Win32 calls and compares the outcome with the image files left on
// disk. Each test first describes a machine with UseMachine, then opens its devices, so the
// description in force decides what an open, a lock or a write may do. A floppy is reached in two
// ways: through a volume handle with ReadFile, WriteFile and DeviceIoControl, or through the
// VWIN32 device, whose registers point at a packet that points at the data. On the second way
// pointers travel as 32-bit numbers from FlatBlock, so the blocks have to live until the call
// returns. Error codes are part of what is checked.
constexpr DWORD kVolumeFlags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_SYSTEM;

// Sharing both reading and writing lets two handles stand open on one drive, which the lock test
// needs. Passing GENERIC_READ alone gives a handle whose writes are refused.
HANDLE OpenVolume(const char* name, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kVolumeFlags,
                       nullptr);
}

// Fits the control codes that carry no data, such as lock, unlock and dismount. The byte count is
// still passed because DeviceIoControl requires it when there is no overlapped structure.
BOOL Control(HANDLE h, DWORD code) {
    DWORD returned = 0;
    return DeviceIoControl(h, code, nullptr, 0, nullptr, 0, &returned, nullptr);
}

// Page-aligned memory, as the unbuffered volume wants.
struct Pages {
    // VirtualAlloc hands out zeroed memory, so a block written without being filled first carries
    // zeros.
    explicit Pages(size_t n) : p(static_cast<uint8_t*>(VirtualAlloc(nullptr, n, MEM_COMMIT, PAGE_READWRITE))) {}
    // The size has to be 0 with MEM_RELEASE; the memory test below checks that a release naming a
    // size fails.
    ~Pages() { VirtualFree(p, 0, MEM_RELEASE); }
    uint8_t* p;
};

// Both drives name images that SetUp does not create, so a test either lets the first open make
// the file or writes one of its own beforehand. A: offers three media types and B: refuses writes.
class RawVolume : public ::testing::Test {
protected:
    void SetUp() override {
        a = dir / "a.img";
        UseMachine(dir, "[floppy A]\nimage = a.img\nmedia = F3_2Pt88_512 F3_1Pt44_512 F3_720_512\n"
                        "[floppy B]\nimage = b.img\nwrite-protected = yes\n");
    }
    TempDir dir;
    std::string a;
};

TEST_F(RawVolume, ListsTheDriveMediaTypesWithTheirGeometryAndEndsTheListWithMediaTypeZero) {
    HANDLE h = OpenVolume("\\\\.\\A:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DISK_GEOMETRY records[10];
    // The fill makes untouched records recognisable: a zero media type in the fourth record can
    // then only come from the call.
    std::memset(records, 0xCC, sizeof records);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_MEDIA_TYPES, nullptr, 0, records, sizeof records, &returned, nullptr));
    // The count covers the three real entries and leaves out the closing record, although that one
    // is written too.
    EXPECT_EQ(returned, 3 * sizeof(DISK_GEOMETRY));
    // The rows stand in the order of the machine file's media line. Tracks, sectors, bytes and
    // cylinders multiply to the capacity: 2 * 18 * 512 * 80 is 1,474,560 for the second row.
    struct Row {
        MEDIA_TYPE type;
        DWORD tracks, sectors, bytes;
        LONGLONG cylinders;
    } rows[] = {{F3_2Pt88_512, 2, 36, 512, 80}, {F3_1Pt44_512, 2, 18, 512, 80}, {F3_720_512, 2, 9, 512, 80}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].MediaType, rows[i].type);
        EXPECT_EQ(records[i].TracksPerCylinder, rows[i].tracks);
        EXPECT_EQ(records[i].SectorsPerTrack, rows[i].sectors);
        EXPECT_EQ(records[i].BytesPerSector, rows[i].bytes);
        EXPECT_EQ(records[i].Cylinders.QuadPart, rows[i].cylinders);
    }
    EXPECT_EQ(records[3].MediaType, Unknown);
    // A buffer too small for the list is refused and left alone.
    DISK_GEOMETRY two[2];
    std::memset(two, 0xCC, sizeof two);
    // Room for two records cannot hold three entries, and the call fails as a whole instead of
    // returning the first two.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_GET_MEDIA_TYPES, nullptr, 0, two, sizeof two, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(two)[0], 0xCC);
    CloseHandle(h);
}

TEST_F(RawVolume, AMissingImageBecomesAnEmptyMediumAndWritesLandAtTheHandlePosition) {
    // The lower-case letter names the same drive as A:.
    HANDLE h = OpenVolume("\\\\.\\a:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The file is read before any write, so it was the open that created it at full size and
    // filled with zeros.
    EXPECT_EQ(ReadFileBytes(a), Repeat(0, kImageBytes));
    Pages block(kCylinder);
    Bytes data = Pattern(2 * kCylinder, 9);
    DWORD done = 0;
    // No SetFilePointer is called between the writes: the second block lands one cylinder further
    // on only because the first write moved the handle's position.
    for (int k = 0; k < 2; ++k) {
        std::memcpy(block.p, data.data() + k * kCylinder, kCylinder);
        ASSERT_TRUE(WriteFile(h, block.p, kCylinder, &done, nullptr));
        EXPECT_EQ(done, kCylinder);
    }
    // Unaligned memory is taken too; a part of a sector is not.
    Bytes tail = Pattern(512, 10);
    ASSERT_TRUE(WriteFile(h, tail.data(), 512, &done, nullptr));
    EXPECT_FALSE(WriteFile(h, tail.data(), 100, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    Bytes medium = ReadFileBytes(a);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), medium.begin()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), medium.begin() + 2 * kCylinder));
    EXPECT_EQ(medium.size(), kImageBytes);
    // This is the first byte after the 512-byte tail, where the refused 100-byte write would have
    // begun.
    EXPECT_EQ(medium[2 * kCylinder + 512], 0);

    // Nothing is written past the medium's end.
    EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(kImageBytes - 512), nullptr, FILE_BEGIN), kImageBytes - 512);
    EXPECT_FALSE(WriteFile(h, block.p, 1024, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);
    EXPECT_EQ(ReadFileBytes(a).size(), kImageBytes);
    CloseHandle(h);
}

TEST_F(RawVolume, TheMediumIsOpenedForWritingOnlyAtTheFirstWrite) {
    HANDLE h = OpenVolume("\\\\.\\A:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle was asked for reading and writing, yet the image is held read-only at this point.
    EXPECT_EQ(AccessModesOf(a), std::vector<int>{O_RDONLY});
    DWORD returned = 0;
    DISK_GEOMETRY records[10];
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_MEDIA_TYPES, nullptr, 0, records, sizeof records, &returned, nullptr));
    // Locking and unlocking must not switch the image to writing either, which the repeated check
    // below confirms.
    EXPECT_TRUE(Control(h, FSCTL_LOCK_VOLUME));
    EXPECT_TRUE(Control(h, FSCTL_UNLOCK_VOLUME));
    EXPECT_EQ(AccessModesOf(a), std::vector<int>{O_RDONLY});
    Pages block(512);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, block.p, 512, &done, nullptr));
    // One entry is expected, not two: the read-only opening gives way to the read-write one
    // instead of staying beside it.
    EXPECT_EQ(AccessModesOf(a), std::vector<int>{O_RDWR});
    CloseHandle(h);
    // Closing the volume has to let go of the image completely.
    EXPECT_TRUE(AccessModesOf(a).empty());
    // Opened for reading only, it is never written.
    h = OpenVolume("\\\\.\\A:", GENERIC_READ);
    EXPECT_FALSE(WriteFile(h, block.p, 512, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(AccessModesOf(a), std::vector<int>{O_RDONLY});
    CloseHandle(h);
}

// The lock belongs to one handle, not to the drive or the process: the second handle is refused
// while the first holds it and succeeds once it is released. The later part shows that an ordinary
// file handle on the image can block the lock too.
TEST_F(RawVolume, TheLockIsExclusiveAndRefusedWhileAnotherOpenerHoldsTheImage) {
    HANDLE first = OpenVolume("\\\\.\\A:");
    HANDLE second = OpenVolume("\\\\.\\A:");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Control(first, FSCTL_LOCK_VOLUME));
    EXPECT_FALSE(Control(second, FSCTL_LOCK_VOLUME));
    EXPECT_TRUE(Control(first, FSCTL_DISMOUNT_VOLUME));
    EXPECT_TRUE(Control(first, FSCTL_UNLOCK_VOLUME));
    // A second unlock finds nothing to release and reports that, so unlocks must be paired with
    // locks.
    EXPECT_FALSE(Control(first, FSCTL_UNLOCK_VOLUME));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    EXPECT_TRUE(Control(second, FSCTL_LOCK_VOLUME));
    EXPECT_TRUE(Control(second, FSCTL_UNLOCK_VOLUME));

    // A program that holds the image file open without sharing it.
    HANDLE file = CreateFileA(a.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Control(first, FSCTL_LOCK_VOLUME));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(file);
    EXPECT_TRUE(Control(first, FSCTL_LOCK_VOLUME));
    CloseHandle(first);
    CloseHandle(second);
}

// Only an image of exactly 1,474,560 bytes is a 1.44 MB medium: one of
// another size is read but never written.
TEST_F(RawVolume, AnImageOfAnotherSizeIsNeverWritten) {
    // The two middle sizes miss the right one by a single sector on either side, so a check that
    // allowed a range or only a minimum would fail here. All four are whole numbers of sectors,
    // and the first sector can be read in each.
    for (size_t size : {size_t{102'400}, size_t{1'474'560 - 512}, size_t{1'474'560 + 512}, size_t{4'194'304}}) {
        testing_support::WriteFileBytes(a, Pattern(size, 7));
        HANDLE h = OpenVolume("\\\\.\\A:");
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << size;
        Pages block(512);
        DWORD done = 0;
        EXPECT_TRUE(ReadFile(h, block.p, 512, &done, nullptr)) << size;
        EXPECT_EQ(std::memcmp(block.p, Pattern(size, 7).data(), 512), 0) << size;
        // The read moved the position to 512. Going back to 0 puts the write inside the image at
        // every size, so its refusal comes from the size and not from the position.
        SetFilePointer(h, 0, nullptr, FILE_BEGIN);
        std::memset(block.p, 0xAA, 512);
        EXPECT_FALSE(WriteFile(h, block.p, 512, &done, nullptr)) << size;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY)) << size;
        CloseHandle(h);
        // Comparing inside EXPECT_TRUE keeps a failure message down to the size, where EXPECT_EQ
        // would try to print the contents.
        EXPECT_TRUE(ReadFileBytes(a) == Pattern(size, 7)) << size << " bytes changed";
    }
}

TEST_F(RawVolume, FaultSwitchesOfTheMachineFile) {
    // B: is write-protected: opened, listed, never written.
    HANDLE b = OpenVolume("\\\\.\\B:");
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    Pages block(kCylinder);
    // The count starts at 7 so that the 0 expected later must have been stored by the failing
    // write.
    DWORD done = 7;
    EXPECT_FALSE(WriteFile(b, block.p, kCylinder, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_EQ(done, 0u);
    CloseHandle(b);
    // Write protection does not stop the open from creating the image; it only keeps the write
    // from changing the zeros.
    EXPECT_EQ(ReadFileBytes(dir / "b.img"), Repeat(0, kImageBytes));

    // Cylinders count from 0, so with fail-write-at = 2 the first two cylinder writes succeed and
    // the third fails. B: now fails at the open itself, while A: opens and refuses only the lock.
    UseMachine(dir, "[floppy A]\nimage = a.img\nlock = refuse\nfail-write-at = 2\n[floppy B]\nimage = b.img\nopen = fail\n");
    EXPECT_EQ(OpenVolume("\\\\.\\B:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    HANDLE h = OpenVolume("\\\\.\\A:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Control(h, FSCTL_LOCK_VOLUME));
    std::memset(block.p, 0x11, kCylinder);
    // These writes succeed although the lock was refused just before: holding the lock is not a
    // condition for writing.
    EXPECT_TRUE(WriteFile(h, block.p, kCylinder, &done, nullptr));
    EXPECT_TRUE(WriteFile(h, block.p, kCylinder, &done, nullptr));
    EXPECT_FALSE(WriteFile(h, block.p, kCylinder, &done, nullptr));  // cylinder 2
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    // A write that only touches cylinder 2 fails as well.
    SetFilePointer(h, static_cast<LONG>(3 * kCylinder - 512), nullptr, FILE_BEGIN);
    EXPECT_FALSE(WriteFile(h, block.p, 1024, &done, nullptr));
    CloseHandle(h);
    Bytes medium = ReadFileBytes(a);
    // The last byte of cylinder 1 is written, while all of cylinder 2 still holds the zeros it was
    // created with.
    EXPECT_EQ(medium[2 * kCylinder - 1], 0x11);
    EXPECT_EQ(Bytes(medium.begin() + 2 * kCylinder, medium.begin() + 3 * kCylinder), Repeat(0, kCylinder));
}

// One block written at 0 through the VWIN32 device's function 7305h; whether
// the call cleared the carry flag.
bool Write9x(const Bytes& data) {
    // The device is opened with no access, no sharing and a creation disposition of 0, and the
    // open must accept that.
    HANDLE v = CreateFileA("\\\\.\\VWIN32", 0, 0, nullptr, 0, 0, nullptr);
    EXPECT_NE(v, INVALID_HANDLE_VALUE);
    Bytes copy = data;
    // The buffer is registered first because its address goes into the packet, and the packet
    // second because its address goes into EBX. Both stay registered until the function returns,
    // after the device has used them.
    FlatBlock buffer(copy.data(), static_cast<DWORD>(copy.size()));
    // The sector count comes from the data's length, which should be a multiple of 512: 512 bytes
    // give 1 sector, 18,432 give 36.
    DISKIO io{0, static_cast<WORD>(copy.size() / 512), buffer.address()};
    FlatBlock packet(&io, sizeof io);
    DIOC_REGISTERS r{};
    r.reg_EAX = 0x7305;
    r.reg_ECX = 0xFFFFFFFF;
    r.reg_EDX = 1;
    r.reg_ESI = 0x6001;
    r.reg_EBX = packet.address();
    DWORD returned = 0;
    // The device call is expected to succeed even when the sector write fails. The failure shows
    // only in the flags, which is why the result is taken from the carry flag.
    EXPECT_TRUE(DeviceIoControl(v, VWIN32_DIOC_DOS_DRIVEINFO, &r, sizeof r, &r, sizeof r, &returned, nullptr));
    CloseHandle(v);
    return !(r.reg_Flags & CARRY_FLAG);
}

// A loop device of the machine with nothing attached: a block device without a medium.
std::string FreeLoopDevice() {
    for (int n = 0; n < 256; ++n) {
        const std::string name = "loop" + std::to_string(n);
        struct stat st;
        // A missing number is skipped and does not end the search, since loop devices need not be
        // numbered without gaps.
        if (::stat(("/dev/" + name).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        // The kernel shows backing_file only while a file is attached, so a failed stat marks a
        // device that is free.
        if (::stat(("/sys/block/" + name + "/loop/backing_file").c_str(), &st) != 0) return "/dev/" + name;
    }
    return "";
}

// The raw drive opens whatever its medium, as on Windows; the medium is
// asked about at the first write.
TEST(Devices, ABlockDeviceNamedAsAnImageOpensWithoutAMediumAndIsNeverWritten) {
    REQUIRE_THAT(testing_support::IsRoot(), "root, to make a loop device's node in the test's folder");
    TempDir dir;
    // The node in the test's folder, never the machine's own.
    const std::string loop = testing_support::MakeBlockNodeOf(dir, "loop", FreeLoopDevice());
    REQUIRE_THAT(!loop.empty(), "a free loop device (/dev/loopN, loop module)");
    UseMachine(dir, "[floppy A]\nimage = " + loop + "\n");
    HANDLE h = OpenVolume("\\\\.\\A:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DISK_GEOMETRY records[10];
    // Starting at 7 shows that the call itself stores the 0 expected below.
    DWORD returned = 7;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_MEDIA_TYPES, nullptr, 0, records, sizeof records, &returned, nullptr));
    EXPECT_EQ(returned, 0u) << "no media type without a 1.44 MB medium";
    EXPECT_TRUE(Control(h, FSCTL_LOCK_VOLUME)) << "nothing else holds it";
    Pages block(kCylinder);
    DWORD done = 7;
    EXPECT_FALSE(WriteFile(h, block.p, kCylinder, &done, nullptr));
    EXPECT_EQ(done, 0u);
    CloseHandle(h);
    // The same node is tried through the Windows 9x path, where the failure arrives as a carry
    // flag instead of a false return.
    UseMachine(dir, "[windows]\nplatform = 1\n[floppy A]\nimage = " + loop + "\n");
    EXPECT_FALSE(Write9x(Bytes(512))) << "the carry flag is set";
}

// The error code tells two cases apart: names the machine does not have are not found, while
// letters it has that are not floppy drives are denied.
TEST(Devices, EachMachineHasItsOwnDevicesAndOnlyFloppyDrivesAreRawVolumes) {
    TempDir dir;
    UseMachine(dir, "[floppy A]\nimage = a.img\n[removable E]\n[recorder 0]\nletter = D\ntarget = r.iso\n");
    // B: and Q: have no section in this machine file. VWIN32 is absent because a machine without a
    // [windows] section is an NT one.
    for (const char* name : {"\\\\.\\B:", "\\\\.\\VWIN32", "\\\\.\\Q:", "\\\\.\\PhysicalDrive0"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenVolume(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    // C: exists on the machine without being listed in the file; D: is the recorder and E: the
    // removable drive.
    for (const char* name : {"\\\\.\\C:", "\\\\.\\D:", "\\\\.\\E:"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenVolume(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // Windows 9x has VWIN32 and no raw volumes; the machine file can take
    // VWIN32 away.
    UseMachine(dir, "[windows]\nplatform = 1\nmajor = 4\nminor = 0\nbuild = 950\n[floppy A]\nimage = a.img\n");
    // The same description of A: opens as a raw volume on an NT machine; here only the platform
    // differs.
    EXPECT_EQ(OpenVolume("\\\\.\\A:"), INVALID_HANDLE_VALUE);
    HANDLE v = CreateFileA("\\\\.\\VWIN32", 0, 0, nullptr, 0, FILE_FLAG_WRITE_THROUGH, nullptr);
    EXPECT_NE(v, INVALID_HANDLE_VALUE);
    CloseHandle(v);
    UseMachine(dir, "[windows]\nplatform = 1\n[floppy A]\nimage = a.img\n[services]\nvwin32 = missing\n");
    EXPECT_EQ(CreateFileA("\\\\.\\VWIN32", 0, 0, nullptr, 0, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST(Devices, DriveTypesAndDosDeviceNames) {
    TempDir dir;
    UseMachine(dir, "[floppy A]\nimage = a.img\n[floppy B]\nimage = b.img\n[removable E]\n[removable G]\n"
                    "[recorder 0]\nletter = D\ntarget = r0.iso\n[recorder 1]\nletter = F\ntarget = r1.iso\n");
    // A root may lack its backslash, as in "E:", but may not name a folder, as in "E:\x". A null
    // root stands for the current drive, which is C: and therefore fixed.
    struct Row {
        const char* root;
        UINT type;
    } rows[] = {{"A:\\", DRIVE_REMOVABLE}, {"b:\\", DRIVE_REMOVABLE}, {"C:\\", DRIVE_FIXED},
                {"D:\\", DRIVE_CDROM},     {"E:\\", DRIVE_REMOVABLE}, {"E:", DRIVE_REMOVABLE},
                {"F:\\", DRIVE_CDROM},     {"G:\\", DRIVE_REMOVABLE}, {"H:\\", DRIVE_NO_ROOT_DIR},
                {"E:\\x", DRIVE_NO_ROOT_DIR}, {"", DRIVE_NO_ROOT_DIR}, {nullptr, DRIVE_FIXED}};
    for (const Row& r : rows) EXPECT_EQ(GetDriveTypeA(r.root), r.type) << (r.root ? r.root : "(null)");

    // Floppies, CD drives and disks are numbered separately. C: is volume 1 and the removable
    // drives follow in letter order, so E: and G: get 2 and 3 although the recorders D: and F: lie
    // around them.
    struct Target {
        const char* name;
        std::string target;
    } targets[] = {{"A:", "\\Device\\Floppy0"}, {"B:", "\\Device\\Floppy1"}, {"D:", "\\Device\\CdRom0"},
                   {"f:", "\\Device\\CdRom1"},  {"C:", "\\Device\\HarddiskVolume1"},
                   {"E:", "\\Device\\HarddiskVolume2"}, {"G:", "\\Device\\HarddiskVolume3"}};
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        char out[64];
        // With the buffer full of 'x', both terminators checked below must have been written by
        // the call.
        std::memset(out, 'x', sizeof out);
        DWORD n = QueryDosDeviceA(t.name, out, sizeof out);
        // The result is a list of strings, so the count includes the string's own terminator and
        // the one closing the list: the 15 characters of \Device\Floppy0 give 17.
        ASSERT_EQ(n, t.target.size() + 2);
        EXPECT_EQ(std::string(out), t.target);
        EXPECT_EQ(out[t.target.size() + 1], '\0');
    }
    char small[8];
    // \Device\CdRom0 needs 14 + 2 = 16 bytes and only 8 are offered.
    EXPECT_EQ(QueryDosDeviceA("D:", small, sizeof small), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Only a letter with a colon counts as a device name here. The buffer is still too small, yet
    // the unknown name is what gets reported.
    for (const char* name : {"H:", "D:\\", "D", "CdRom0"}) {
        EXPECT_EQ(QueryDosDeviceA(name, small, sizeof small), 0u) << name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    char all[64];
    // A null name lists every device: seven names of three bytes each with their terminators, plus
    // one closing zero, make 22. The lengths are given explicitly because the zeros inside would
    // end the strings early.
    DWORD n = QueryDosDeviceA(nullptr, all, sizeof all);
    EXPECT_EQ(std::string(all, n), std::string("A:\0B:\0C:\0D:\0E:\0F:\0G:\0\0", 22));
}

TEST(Version, ReportsTheMachineAndChecksTheSizeField) {
    TempDir dir;
    // The 9x rows expect major, minor and build packed together: 4, 10 and 2222 give 0x04, 0x0A
    // and 0x08AE, hence 0x040A08AE. On the other platforms the build number is passed on as it is,
    // even for a platform value such as 7.
    struct Row {
        const char* windows;
        DWORD platform, major, minor, build;
    } rows[] = {
        {"", 2, 6, 1, 7601},
        {"platform = 2\nmajor = 5\nminor = 1\nbuild = 2600\n", 2, 5, 1, 2600},
        // Windows 9x carries its version in the build number's high word.
        {"platform = 1\nmajor = 4\nminor = 0\nbuild = 950\n", 1, 4, 0, 0x040003B6},
        {"platform = 1\nmajor = 4\nminor = 10\nbuild = 2222\n", 1, 4, 10, 0x040A08AE},
        {"platform = 7\nmajor = 1\nminor = 2\nbuild = 3\n", 7, 1, 2, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.windows);
        UseMachine(dir, std::string("[windows]\n") + r.windows);
        OSVERSIONINFOEXA info;
        // The fill proves that the empty service-pack string and the zero reserved byte are stored
        // by the call and not left over.
        std::memset(&info, 0xCC, sizeof info);
        info.dwOSVersionInfoSize = sizeof info;  // 156, as the dialog passes it
        ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)));
        EXPECT_EQ(info.dwOSVersionInfoSize, 156u);
        EXPECT_EQ(info.dwPlatformId, r.platform);
        EXPECT_EQ(info.dwMajorVersion, r.major);
        EXPECT_EQ(info.dwMinorVersion, r.minor);
        EXPECT_EQ(info.dwBuildNumber, r.build);
        EXPECT_EQ(info.szCSDVersion[0], '\0');
        EXPECT_EQ(info.wReserved, 0);
    }
    OSVERSIONINFOA small{};
    small.dwOSVersionInfoSize = sizeof small;
    EXPECT_TRUE(GetVersionExA(&small));
    // The size must match one of the two structures exactly, 148 or 156 bytes. Being larger is no
    // help: 157 is refused, and it would claim more room than this variable has.
    for (DWORD size : {0u, 100u, 157u}) {
        small.dwOSVersionInfoSize = size;
        EXPECT_FALSE(GetVersionExA(&small)) << size;
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }
}

// --- VWIN32 ---------------------------------------------------------------

class Vwin32 : public ::testing::Test {
protected:
    // Describes a 4.10 machine with the given drives and opens its VWIN32 device. A handle left
    // from an earlier call is closed and replaced, so the requests that follow go to a device
    // opened under the new description.
    void Use(const std::string& drives) {
        UseMachine(dir, "[windows]\nplatform = 1\nmajor = 4\nminor = 10\nbuild = 2222\n" + drives);
        if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
        device = CreateFileA("\\\\.\\VWIN32", 0, 0, nullptr, 0, FILE_FLAG_WRITE_THROUGH, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
    }
    // Sends the registers; the result of the call and the registers after it.
    BOOL Send(DWORD code, DIOC_REGISTERS* r) {
        DWORD returned = 0;
        // One structure serves as input and output, so the caller finds the results in the
        // registers it passed in.
        BOOL ok = DeviceIoControl(device, code, r, sizeof *r, r, sizeof *r, &returned, nullptr);
        // The returned length is checked only after a success; a refused control code has no
        // result to measure.
        if (ok) {
            EXPECT_EQ(returned, sizeof *r);
        }
        return ok;
    }
    // Device parameters of DOS drive d; false when the call set the carry flag.
    bool Parameters(DWORD d, uint8_t (&raw)[sizeof(DEVICEPARAMS)], DWORD* ax) {
        std::memset(raw, 0, sizeof raw);
        FlatBlock block(raw, sizeof raw);
        DIOC_REGISTERS r{};
        r.reg_EAX = 0x440D;
        r.reg_ECX = 0x0860;
        // Drive numbers start at 1 for A: here, and 0 means the current drive.
        r.reg_EBX = d;
        r.reg_EDX = block.address();
        // The carry flag is set beforehand, so the device has to clear it actively; leaving the
        // flags untouched would count as a failure.
        r.reg_Flags = CARRY_FLAG;
        EXPECT_TRUE(Send(VWIN32_DIOC_DOS_IOCTL, &r));
        *ax = r.reg_EAX & 0xFFFF;
        return !(r.reg_Flags & CARRY_FLAG);
    }
    // Writes sectors through INT 26h (drive 0 = A:) or function 7305h
    // (drive 1 = A:); the carry flag's state and AX.
    bool WriteSectors(bool int21, DWORD drive, DWORD start, WORD count, const uint8_t* data, DWORD* ax) {
        FlatBlock buffer(data, count * 512u);
        DISKIO io{start, count, buffer.address()};
        FlatBlock packet(&io, sizeof io);
        DIOC_REGISTERS r{};
        r.reg_EBX = packet.address();
        // The two calls place the drive differently: function 7305h needs EAX for its own number
        // and takes the drive in EDX, while INT 26h takes it in EAX. The control code chosen below
        // has to match the registers filled here.
        if (int21) {
            r.reg_EAX = 0x7305;
            r.reg_ECX = 0xFFFFFFFF;
            r.reg_EDX = drive;
            r.reg_ESI = 0x6001;
        } else {
            r.reg_EAX = drive;
            r.reg_ECX = 0xFFFF;
        }
        EXPECT_TRUE(Send(int21 ? VWIN32_DIOC_DOS_DRIVEINFO : VWIN32_DIOC_DOS_INT26, &r));
        *ax = r.reg_EAX & 0xFFFF;
        return !(r.reg_Flags & CARRY_FLAG);
    }
    // Reads sectors through INT 25h (drive 0 = A:); the carry flag's state
    // and AX.
    bool ReadSectors(DWORD drive, DWORD start, WORD count, uint8_t* data, DWORD* ax) {
        // The device stores the sectors through this flat address, so data needs room for count *
        // 512 bytes.
        FlatBlock buffer(data, count * 512u);
        DISKIO io{start, count, buffer.address()};
        FlatBlock packet(&io, sizeof io);
        DIOC_REGISTERS r{};
        r.reg_EBX = packet.address();
        r.reg_EAX = drive;
        r.reg_ECX = 0xFFFF;
        EXPECT_TRUE(Send(VWIN32_DIOC_DOS_INT25, &r));
        *ax = r.reg_EAX & 0xFFFF;
        return !(r.reg_Flags & CARRY_FLAG);
    }
    TempDir dir;
    HANDLE device = INVALID_HANDLE_VALUE;
};

// INT 25h reads the medium itself: what a sector write left there, which
// under corrupt-write-at is not what the write carried.
TEST_F(Vwin32, AbsoluteReadsGiveWhatTheMediumKeeps) {
    // With 36 sectors to a cylinder, cylinder 2 is sectors 72 to 107. The first write below covers
    // cylinder 1 and stays intact; the second covers exactly the corrupted one.
    Use("[floppy A]\nimage = a.img\ncorrupt-write-at = 2\n");
    WriteMedium(dir / "a.img", 0x5A);
    Bytes one = Pattern(36 * 512, 1), two = Pattern(36 * 512, 2);
    DWORD ax = 0;
    ASSERT_TRUE(WriteSectors(false, 0, 36, 36, one.data(), &ax));
    ASSERT_TRUE(WriteSectors(true, 1, 72, 36, two.data(), &ax)) << "the corrupted write reports success";
    Bytes got(36 * 512, 0);
    EXPECT_TRUE(ReadSectors(0, 36, 36, got.data(), &ax));
    EXPECT_EQ(got, one);
    EXPECT_TRUE(ReadSectors(0, 72, 36, got.data(), &ax));
    // A corrupted write leaves every byte inverted on the medium, and reading gives back those
    // bytes, not the ones sent.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(~two[i])) << "byte " << i;
    EXPECT_TRUE(ReadSectors(0, 0, 1, got.data(), &ax));
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 512), Repeat(0x5A, 512));
    // Sector 2879 is the last of 2880, so a count of 2 runs one sector over the end.
    EXPECT_FALSE(ReadSectors(0, 2879, 2, got.data(), &ax)) << "past the medium's end";
    EXPECT_EQ(ax, 0x0408u);
    EXPECT_FALSE(ReadSectors(8, 0, 1, got.data(), &ax)) << "no drive";
    EXPECT_EQ(ax, 0x0101u);
}

TEST_F(Vwin32, DeviceParametersAtTheBytesTheProgramReads) {
    // B: lists the 2.88 MB type first, and its device parameters below describe that medium and
    // not the 1.44 MB one.
    Use("[floppy A]\nimage = a.img\n[floppy B]\nimage = b.img\nmedia = F3_2Pt88_512 F3_1Pt44_512\n"
        "[removable E]\n[recorder 0]\nletter = D\ntarget = r.iso\n");
    // Total sectors follow from the geometry: 80 cylinders of 36 sectors make 2880, and 80 of 72
    // make 5760. The disks and the removable drive report 0 in that field. The CD drive and the
    // unused letter fail with the carry flag.
    struct Row {
        DWORD drive;
        bool ok;
        int devType, cylinders, bytesPerSector, totalSectors;
    } rows[] = {
        {1, true, 7, 80, 512, 2880},  // A: 1.44 MB
        {2, true, 9, 80, 512, 5760},  // B: 2.88 MB
        {3, true, 5, 1024, 512, 0},   // C: the system disk
        {0, true, 5, 1024, 512, 0},   // the current drive is C:
        {5, true, 5, 1024, 512, 0},   // E: removable
        {4, false, 0, 0, 0, 0},       // D: a CD drive
        {6, false, 0, 0, 0, 0},       // F: nothing
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.drive);
        uint8_t raw[sizeof(DEVICEPARAMS)];
        DWORD ax = 0;
        ASSERT_EQ(Parameters(r.drive, raw, &ax), r.ok);
        if (!r.ok) continue;
        EXPECT_EQ(raw[0], 0);
        EXPECT_EQ(raw[1], r.devType);
        // The words are put together from single bytes, low byte first, because the fields are
        // packed and some start at odd offsets. 5760 is 0x1680, so raw[15] holds 0x80 and raw[16]
        // holds 0x16.
        EXPECT_EQ(raw[4] | raw[5] << 8, r.cylinders);
        EXPECT_EQ(raw[7] | raw[8] << 8, r.bytesPerSector);
        EXPECT_EQ(raw[15] | raw[16] << 8, r.totalSectors);
    }
    // The parameter block must lie in a registered block.
    DIOC_REGISTERS r{};
    r.reg_EAX = 0x440D;
    r.reg_ECX = 0x0860;
    r.reg_EBX = 1;
    // This number was not obtained from a FlatBlock. The device call still succeeds and reports
    // the bad address through the carry flag.
    r.reg_EDX = 0x12345678;
    EXPECT_TRUE(Send(VWIN32_DIOC_DOS_IOCTL, &r));
    EXPECT_TRUE(r.reg_Flags & CARRY_FLAG);
    // Unknown control codes fail the call itself.
    EXPECT_FALSE(Send(99, &r));
}

TEST_F(Vwin32, BothSectorWritesLandOnTheImageAndFailuresSetTheCarryFlag) {
    // Cylinder 3 is sectors 108 to 143, right behind the two cylinders written successfully below.
    Use("[floppy A]\nimage = a.img\nfail-write-at = 3\n[floppy B]\nimage = b.img\nwrite-protected = yes\n");
    WriteMedium(dir / "a.img", 0x5A);
    Bytes one = Pattern(36 * 512, 1), two = Pattern(36 * 512, 2);
    DWORD ax = 0;
    EXPECT_TRUE(WriteSectors(false, 0, 36, 36, one.data(), &ax));   // INT 26h, AL 0 = A:
    EXPECT_TRUE(WriteSectors(true, 1, 72, 36, two.data(), &ax));    // 7305h, DL 1 = A:
    Bytes medium = ReadFileBytes(dir / "a.img");
    EXPECT_TRUE(std::equal(one.begin(), one.end(), medium.begin() + 36 * 512));
    EXPECT_TRUE(std::equal(two.begin(), two.end(), medium.begin() + 72 * 512));
    // The bytes just before sector 36 and just after sector 107 keep the fill, so neither write
    // spilled over its range.
    EXPECT_EQ(medium[36 * 512 - 1], 0x5A);
    EXPECT_EQ(medium[108 * 512], 0x5A);

    // Function 7305h leaves a Win32 error value in AX, while INT 26h has codes of its own: write
    // protection is ERROR_WRITE_PROTECT in one and 0x0300 in the other. Start 140 with a count of
    // 2 lies inside the failing cylinder without beginning at its first sector.
    struct Row {
        const char* what;
        bool int21;
        DWORD drive, start;
        WORD count;
        DWORD ax;
    } rows[] = {
        {"cylinder 3 fails, 7305h", true, 1, 108, 36, ERROR_WRITE_FAULT},
        {"cylinder 3 fails, INT 26h", false, 0, 140, 2, 0x000A},
        {"write-protected, 7305h", true, 2, 0, 1, ERROR_WRITE_PROTECT},
        {"write-protected, INT 26h", false, 1, 0, 1, 0x0300},
        {"past the medium's end", true, 1, 2879, 2, ERROR_SECTOR_NOT_FOUND},
        {"C: is never written", true, 3, 0, 1, ERROR_ACCESS_DENIED},
        {"the current drive is C:", true, 0, 0, 1, ERROR_ACCESS_DENIED},
        {"no drive", true, 9, 0, 1, ERROR_INVALID_DRIVE},
        {"INT 26h, no drive", false, 8, 0, 1, 0x0101},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(WriteSectors(r.int21, r.drive, r.start, r.count, one.data(), &ax));
        EXPECT_EQ(ax, r.ax);
    }
    // A packet that names a buffer larger than the block registered for it.
    FlatBlock small(one.data(), 512);
    DISKIO io{0, 2, small.address()};
    FlatBlock packet(&io, sizeof io);
    DIOC_REGISTERS r{};
    r.reg_EAX = 0x7305;
    r.reg_ECX = 0xFFFFFFFF;
    r.reg_EDX = 1;
    r.reg_ESI = 0x6001;
    r.reg_EBX = packet.address();
    EXPECT_TRUE(Send(VWIN32_DIOC_DOS_DRIVEINFO, &r));
    EXPECT_TRUE(r.reg_Flags & CARRY_FLAG);
    // The snapshot was taken before the failing calls, so this shows that none of them changed a
    // byte.
    EXPECT_EQ(ReadFileBytes(dir / "a.img"), medium);
    EXPECT_EQ(ReadFileBytes(dir / "b.img"), Repeat(0, kImageBytes));
}

TEST(FlatAddresses, BlocksGetDisjointRangesAndAreForgottenWhenTheyGo) {
    Bytes a(100), b(4096);
    // The addresses are kept outside the inner scope so that they can be tried again after the
    // blocks have been destroyed.
    DWORD aAddress, bAddress;
    {
        FlatBlock fa(a.data(), a.size());
        FlatBlock fb(b.data(), b.size());
        aAddress = fa.address();
        bAddress = fb.address();
        ASSERT_NE(aAddress, 0u);
        ASSERT_NE(bAddress, 0u);
        // Either block may come first; what counts is that the ranges do not overlap.
        EXPECT_TRUE(bAddress >= aAddress + 100 || aAddress >= bAddress + 4096);
        EXPECT_EQ(platform::ResolveFlatAddress(aAddress, 100), a.data());
        // From offset 10, 90 bytes end exactly at the block's 100; the next line asks for one more
        // and gets null. A range must lie wholly inside one block.
        EXPECT_EQ(platform::ResolveFlatAddress(aAddress + 10, 90), a.data() + 10);
        EXPECT_EQ(platform::ResolveFlatAddress(aAddress + 10, 91), nullptr);
        EXPECT_EQ(platform::ResolveFlatAddress(bAddress + 4000, 96), b.data() + 4000);
        // The byte before the first block belongs to no block, so stepping back from an address
        // does not lead into a neighbour.
        EXPECT_EQ(platform::ResolveFlatAddress(aAddress - 1, 1), nullptr);
        // The address is a 32-bit number whatever the pointer is.
        static_assert(sizeof(FlatBlock{nullptr, 0}.address()) == 4);
    }
    EXPECT_EQ(platform::ResolveFlatAddress(aAddress, 1), nullptr);
    EXPECT_EQ(platform::ResolveFlatAddress(bAddress, 1), nullptr);
    // A null pointer gets address 0, a value that both real blocks were checked not to have.
    FlatBlock none(nullptr, 10);
    EXPECT_EQ(none.address(), 0u);
}

// --- memory, threads, the process ----------------------------------------

TEST(Memory, PageAlignedZeroedCommittedBlocks) {
    // The sizes run from a single byte through one cylinder of 36 sectors to a whole 1.44 MB
    // medium, so both partial and many pages are covered.
    for (SIZE_T size : {SIZE_T{1}, SIZE_T{18432}, SIZE_T{1474560}}) {
        auto* p = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)), 0u);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[size - 1], 0);
        std::memset(p, 0xAB, size);
        // The refused release must leave the block allocated, because the proper release that
        // follows has to succeed.
        EXPECT_FALSE(VirtualFree(p, size, MEM_RELEASE));  // a release names no size
        EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
        EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
    }
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
    // The hook sees the requested size and fails just the 4096-byte request, which then reports
    // lack of memory.
    platform::SetAllocationFault([](SIZE_T size) { return size == 4096; });
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    // Clearing the hook keeps later 4096-byte allocations in this process from failing.
    platform::SetAllocationFault(nullptr);
}

std::mutex threadMutex;
std::condition_variable threadDone;
// Guarded by threadMutex. The thread sets it to 1 from its argument and the guard's destructor
// sets it to 2; 3 would mean that _endthread had returned.
int threadState = 0;

// A local object whose destructor reports the thread's end, so state 2 is reached only if the
// stack is unwound.
struct EndsWithDestructor {
    ~EndsWithDestructor() {
        std::lock_guard<std::mutex> lock(threadMutex);
        threadState = 2;
        threadDone.notify_all();
    }
};

void ThreadBody(void* arg) {
    // Declared outside the inner block so that it outlives the lock taken there. Its destructor
    // locks the same mutex, which must be free again by the time _endthread unwinds.
    EndsWithDestructor guard;
    {
        std::lock_guard<std::mutex> lock(threadMutex);
        threadState = *static_cast<int*>(arg);
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_LOWEST);
    // Has to run the destructors of this frame on its way out; without that the waiting test would
    // never see state 2.
    _endthread();
    threadState = 3;  // never reached
}

TEST(Threads, BeginthreadRunsDetachedAndEndthreadUnwinds) {
    int one = 1;
    // The thread reads its argument from this function's stack, which is sound because the test
    // waits for state 2 before going on.
    uintptr_t t = _beginthread(&ThreadBody, 0, &one);
    ASSERT_NE(t, ~uintptr_t{0});
    ASSERT_NE(t, 0u);
    std::unique_lock<std::mutex> lock(threadMutex);
    // The predicate is tested before sleeping, so nothing is missed if the thread has already
    // finished.
    threadDone.wait(lock, [] { return threadState == 2; });
    EXPECT_EQ(threadState, 2);
    EXPECT_EQ(_beginthread(nullptr, 0, nullptr), ~uintptr_t{0});
    // Only the calling thread's priority can be set.
    EXPECT_FALSE(SetThreadPriority(reinterpret_cast<HANDLE>(4), THREAD_PRIORITY_NORMAL));
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 99));
}

// Each EXPECT_EXIT body runs in a child process, so the exit ends only the child and the hook set
// there does not reach this one. The hook's line on stderr shows that it ran before the end and
// received the code.
TEST(ProcessDeathTest, ExitProcessEndsWithTheCodeGivenAndCallsTheHook) {
    EXPECT_EXIT(ExitProcess(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            platform::SetExitHook([](UINT code) { std::fprintf(stderr, "[exit] %u\n", code); });
            ExitProcess(3);
        },
        ::testing::ExitedWithCode(3), "\\[exit\\] 3");
}


// --- the medium written is the one probed, never the archive ------------------

// A file put in the place of the probed one, after the machine was read or
// after the volume was opened, is refused; a symlink in the machine file is
// followed once, so changing it later moves nothing.
TEST(Devices, OnlyTheFileThatWasProbedIsWritten) {
    enum When { Never, BeforeOpen, AfterOpen, LinkChanged };
    for (When when : {Never, BeforeOpen, AfterOpen, LinkChanged}) {
        SCOPED_TRACE(when);
        TempDir dir;
        testing_support::WriteFileBytes(dir / "a.img", Repeat(0, kImageBytes));
        testing_support::WriteFileBytes(dir / "other.img", Repeat(0, kImageBytes));
        std::filesystem::create_symlink(dir / "a.img", dir / "link.img");
        UseMachine(dir, "[floppy A]\nimage = link.img\n");
        // Both images have the same size and contents, so a replacement can be noticed only by the
        // file's identity. Renaming a fresh copy over a.img puts a different file at an unchanged
        // path, while the link case leaves a.img itself alone.
        auto replace = [&] {
            if (when == LinkChanged) {
                std::filesystem::remove(dir / "link.img");
                std::filesystem::create_symlink(dir / "other.img", dir / "link.img");
            } else {
                std::filesystem::copy_file(dir / "other.img", dir / "swap.img");
                std::filesystem::rename(dir / "swap.img", dir / "a.img");  // a new file at the probed path
            }
        };
        if (when == BeforeOpen) replace();
        HANDLE h = OpenVolume("\\\\.\\A:");
        // The open succeeds even when the file was exchanged beforehand; the refusal comes at the
        // write.
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        if (when == AfterOpen || when == LinkChanged) replace();
        Pages block(kCylinder);
        std::memset(block.p, 0x5A, kCylinder);
        DWORD done = 0;
        bool wrote = WriteFile(h, block.p, kCylinder, &done, nullptr);
        CloseHandle(h);
        bool refused = when == BeforeOpen || when == AfterOpen;
        EXPECT_EQ(wrote, !refused);
        if (refused) {
            // The write's error is read after CloseHandle, so this relies on a successful close
            // leaving the last error as it was.
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        }
        // After a refused write, a.img is the substituted file and must still be zero. With the
        // link changed, the write goes to a.img, the target found when the machine was read, and
        // other.img stays untouched.
        EXPECT_EQ(ReadFileBytes(dir / "a.img")[0], refused ? 0 : 0x5A);
        EXPECT_EQ(ReadFileBytes(dir / "other.img"), Repeat(0, kImageBytes));
    }
}

// A machine file that names the archive as the floppy: the open archive is
// not written on either path, and stays as it was.
TEST(Devices, TheOpenArchiveIsNeverWrittenAsAFloppy) {
    for (bool nt : {true, false}) {
        SCOPED_TRACE(nt ? "NT" : "9x");
        const char* windows = nt ? "platform = 2" : "platform = 1\nmajor = 4\nminor = 10";
        TempDir dir;
        // The archive has exactly the size of a 1.44 MB medium, so its size cannot be what causes
        // the refusal.
        Bytes archive = Pattern(kImageBytes, 9);
        testing_support::WriteFileBytes(dir / "install.dat", archive);
        UseMachine(dir, std::string("[windows]\n") + windows + "\n[floppy A]\nimage = install.dat\n");
        // Held open across the write attempt, since the refusal tested here concerns an archive
        // that is in use.
        HANDLE held = CreateFileA((dir / "install.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        Bytes block(kCylinder, 0x5A);
        if (nt) {
            HANDLE h = OpenVolume("\\\\.\\A:");
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            Pages aligned(kCylinder);
            std::memcpy(aligned.p, block.data(), kCylinder);
            DWORD done = 0;
            EXPECT_FALSE(WriteFile(h, aligned.p, kCylinder, &done, nullptr));
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            CloseHandle(h);
        } else {
            EXPECT_FALSE(Write9x(block));
        }
        CloseHandle(held);
        EXPECT_EQ(ReadFileBytes(dir / "install.dat"), archive);
    }
}

// cylinder-time: a sector transfer waits the drive's time for each cylinder
// it touches, on the machine's clock; without it nothing waits.
TEST_F(Vwin32, TransfersTakeTheDrivesTimePerCylinder) {
    Use("[floppy A]\nimage = a.img\ncylinder-time = 400\n[floppy B]\nimage = b.img\n");
    WriteMedium(dir / "a.img", 0);
    WriteMedium(dir / "b.img", 0);
    // Created before the first transfer so that it counts all waits. Its total keeps growing over
    // the test, and the expected values below are sums.
    FrozenClock clock;
    Bytes data = Pattern(72 * 512, 3), got(72 * 512, 0);
    DWORD ax = 0;
    ASSERT_TRUE(WriteSectors(false, 0, 36, 36, data.data(), &ax));
    EXPECT_EQ(clock.slept(), 400);
    // Sectors 18 to 53 touch cylinders 0 and 1, so two waits of 400 are added to the first: 400 +
    // 800 = 1200. Half a cylinder costs as much as a whole one.
    ASSERT_TRUE(ReadSectors(0, 18, 36, got.data(), &ax)) << "half of cylinder 0, half of cylinder 1";
    EXPECT_EQ(clock.slept(), 1200);
    ASSERT_TRUE(WriteSectors(false, 1, 0, 72, data.data(), &ax));
    ASSERT_TRUE(ReadSectors(1, 0, 72, got.data(), &ax));
    EXPECT_EQ(clock.slept(), 1200) << "drive B takes no time";
}

}  // namespace
