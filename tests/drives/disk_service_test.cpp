// The open through the system's disk service, on a bus of the test's own: a
// dbus-daemon and a fake UDisks2 (Manager.ResolveDevice, Block.OpenDevice)
// that records what it is asked and answers as the case says. The direct
// open of the test's device nodes is refused as for a user outside the
// node's group.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/described/machine_file.h"
#include "tests/support/support.h"
#include "platform/machine/linux/device_open.h"
#include "platform/machine/linux/linux_drives.h"
#include "platform/machine/medium.h"

// After the layer's headers: GLib's TRUE and FALSE are macros.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

namespace {

using namespace platform::machine;
using testing_support::TempDir;

// GDBus checks incoming calls against this description, so Handle gets just these two methods with
// arguments of these types. Serve picks the interfaces by position, Manager as 0 and Block as 1,
// so their order here must stay.
constexpr char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.UDisks2.Manager">
    <method name="ResolveDevice">
      <arg name="devspec" type="a{sv}" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="devices" type="ao" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Block">
    <method name="OpenDevice">
      <arg name="mode" type="s" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="fd" type="h" direction="out"/>
    </method>
  </interface>
</node>)";

// What the fake was asked.
struct Call {
    std::string device, mode;
    int flags = 0;
    // From the options of the call, auth.no_user_interaction.
    bool noUserInteraction = false;
    // From the D-Bus message header, a flag apart from the options; a caller has to set the two so
    // that they agree.
    bool interactiveAllowed = false;
};

// Open hands over a descriptor of the file given to Answer, Refuse gives the not-authorized error,
// and Fail gives a general error whose text ends in an errno's description.
enum class Reply { Open, Refuse, Fail };

// A dbus-daemon of the test's own, and UDisks2 as a fake on it, answering
// on a thread of its own.
class FakeUDisks {
public:
    // Starts the daemon, reads the address it prints, then starts the serving thread and waits
    // until that has succeeded or failed. An early return leaves ready_ at 0, so running() is
    // false and the fixture stops the test.
    FakeUDisks() {
        // The policy lets any user own the name and call it. No service folder is configured, so
        // the bus cannot start a UDisks2 by itself while the fake has given up the name.
        std::string config = dir_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><listen>unix:path=" +
                                     (dir_ / "bus") +
                                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                     "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                     "<allow user=\"*\"/></policy></busconfig>\n";
        // The daemon gets the write end as descriptor 3 and prints its address there. The parent
        // closes its own copy before reading, so a daemon that could not be started shows as end
        // of file instead of a read that hangs.
        int out[2];
        if (::pipe(out) != 0) return;
        daemon_ = ::fork();
        if (daemon_ == 0) {
            ::dup2(out[1], 3);
            ::execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", "--print-address=3",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char line[512] = {};
        ssize_t n = ::read(out[0], line, sizeof line - 1);
        ::close(out[0]);
        if (n <= 0) return;
        address_ = std::string(line, static_cast<size_t>(n));
        // The address is printed with a newline, which must not get into the environment variable.
        address_.erase(address_.find_last_not_of('\n') + 1);
        // GIO's system bus is the one this names.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        // Started after the address and the environment are set, as Serve reads the address and
        // changing the environment beside a running thread is not safe.
        thread_ = std::thread([this] { Serve(); });
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition covers a thread that reports before the wait begins. Once it holds, loop_
        // and connection_ have been set too, because Serve writes them before ready_ under this
        // mutex.
        started_.wait(lock, [this] { return ready_ != 0; });
    }

    // The loop is quit before the join, which would otherwise not return. The daemon goes last,
    // after the thread has let go of its connection, and is waited for so that no zombie stays.
    ~FakeUDisks() {
        if (loop_) g_main_loop_quit(loop_);
        if (thread_.joinable()) thread_.join();
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }

    bool running() const { return ready_ > 0; }

    // The answer holds for all later OpenDevice calls until the next Answer. The error matters for
    // Fail alone and the file for Open alone.
    void Answer(Reply reply, int error = 0, std::string file = "") {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = reply;
        error_ = error;
        file_ = std::move(file);
    }
    // A copy, so the test can look through it without the lock while the serving thread goes on.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    // Leaves the bus name, or takes it again.
    void OwnName(bool own) {
        // The call is synchronous: on return the bus has handled the request, and the test's next
        // open sees the change. It is used from the serving thread at the start and from the
        // test's thread later.
        GVariant* r = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            own ? "RequestName" : "ReleaseName",
            own ? g_variant_new("(su)", "org.freedesktop.UDisks2", 0u) : g_variant_new("(s)", "org.freedesktop.UDisks2"),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }

private:
    // The C callback GDBus needs; self is the object Serve passed when it registered the
    // interfaces.
    static void Method(GDBusConnection*, const gchar*, const gchar* object, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<FakeUDisks*>(self)->Handle(object, method, parameters, invocation);
    }

    // Runs on the serving thread for both objects. ResolveDevice notes the path asked for, and the
    // OpenDevice that follows is recorded under it. Each path through here answers the invocation
    // once, which also gives it up.
    void Handle(const std::string& object, const std::string& method, GVariant* parameters,
                GDBusMethodInvocation* invocation) {
        if (method == "ResolveDevice") {
            GVariant* lookup = g_variant_get_child_value(parameters, 0);
            const gchar* path = nullptr;
            g_variant_lookup(lookup, "path", "&s", &path);
            std::lock_guard<std::mutex> lock(mutex_);
            // The string is borrowed from lookup, so it is copied before lookup is released.
            resolved_ = path ? path : "";
            g_variant_unref(lookup);
            // Any path resolves to this one object, so the object's name says nothing about the
            // device; resolved_ does.
            const gchar* objects[] = {"/org/freedesktop/UDisks2/block_devices/fake", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^ao)", objects));
            return;
        }
        Call call;
        const gchar* mode = nullptr;
        GVariant* options = nullptr;
        // mode is borrowed from parameters and needs no free, while options is a reference of its
        // own and is released below.
        g_variant_get(parameters, "(&s@a{sv})", &mode, &options);
        call.mode = mode;
        g_variant_lookup(options, "flags", "i", &call.flags);
        // GLib writes a gboolean, which is an int, so it cannot go straight into the bool field.
        gboolean no = FALSE;
        if (g_variant_lookup(options, "auth.no_user_interaction", "b", &no)) call.noUserInteraction = no;
        g_variant_unref(options);
        call.interactiveAllowed = (g_dbus_message_get_flags(g_dbus_method_invocation_get_message(invocation)) &
                                   G_DBUS_MESSAGE_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION) != 0;
        std::lock_guard<std::mutex> lock(mutex_);
        call.device = object == "/org/freedesktop/UDisks2/block_devices/fake" ? resolved_ : object;
        // Recorded before the answer is sent, so a test whose open has returned finds the call in
        // the list.
        calls_.push_back(call);
        if (reply_ == Reply::Refuse) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                                                       "Not authorized to perform operation");
        } else if (reply_ == Reply::Fail) {
            // A general failure carries no error number, so the errno travels in the text alone,
            // as in "Error opening device /x/node: No medium found". strerrordesc_np is not
            // translated, which keeps the text the same in any locale.
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.UDisks2.Error.Failed",
                ("Error opening device " + resolved_ + ": " + strerrordesc_np(error_)).c_str());
        } else {
            // The mode alone is applied here; the other flags the caller asked for are just
            // recorded, for the test to compare.
            int fd = ::open(file_.c_str(), (call.mode == "rw" ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            // The list takes over the descriptor, and releasing the list closes it. The 0 in the
            // reply is an index into the list, not a descriptor number.
            GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);
            g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
            g_object_unref(list);
        }
    }

    void Serve() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread's default at registration,
        // so this must come before the objects are registered. It is what makes Handle run on this
        // thread.
        g_main_context_push_thread_default(context);
        // A connection of the fake's own, apart from the shared system bus connection GIO keeps
        // for the program.
        connection_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&Method, nullptr, nullptr, {}};
        bool ok = connection_ && node &&
                  g_dbus_connection_register_object(connection_, "/org/freedesktop/UDisks2/Manager",
                                                    node->interfaces[0], &vtable, this, nullptr, nullptr) &&
                  g_dbus_connection_register_object(connection_, "/org/freedesktop/UDisks2/block_devices/fake",
                                                    node->interfaces[1], &vtable, this, nullptr, nullptr);
        // The name is taken after both objects are in place, so a caller who finds the name also
        // finds the methods.
        if (ok) OwnName(true);
        // Made on failure too, and before ready_ is set, so the destructor has a loop to quit as
        // soon as the constructor is done.
        loop_ = g_main_loop_new(context, FALSE);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_ = ok ? 1 : -1;
        }
        started_.notify_all();
        if (ok) g_main_loop_run(loop_);
        if (connection_) g_object_unref(connection_);
        if (node) g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    TempDir dir_;
    pid_t daemon_ = -1;
    std::string address_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::mutex mutex_;
    std::condition_variable started_;
    // 0 while starting or when no daemon came up, 1 when serving, -1 when the connection or the
    // registration failed.
    int ready_ = 0;
    Reply reply_ = Reply::Refuse;
    int error_ = 0;
    std::string file_, resolved_;
    std::vector<Call> calls_;
};

// The direct open of a path in the refused folder fails with the errno
// the case gives, as for a user the node's mode keeps out.
std::string refusedFolder;
int refusedErrno = EACCES;
// The tests run as root, whom a node's mode would not keep out, so the refusal is made here. The
// match is by the start of the path, and an empty refusedFolder refuses nothing.
int RefusingOpen(const char* path, int flags) {
    if (!refusedFolder.empty() && std::string(path).rfind(refusedFolder, 0) == 0) {
        errno = refusedErrno;
        return -1;
    }
    return ::open(path, flags);
}

// Gives each test a fresh folder, a direct open that is refused there with EACCES, and a service
// that refuses until the test calls Answer. The hooks and the service's remembered answers belong
// to the whole program, so SetUp resets them and does not rely on the test before.
class ServiceOpen : public ::testing::Test {
protected:
    // One bus for the whole program: GIO keeps its system bus connection.
    static void SetUpTestSuite() {
        // Runs once for each suite built on this fixture, so the check keeps the later ones from
        // starting a second bus.
        if (bus == nullptr) bus = new FakeUDisks;
    }
    void SetUp() override {
        REQUIRE_PROGRAM("dbus-daemon");
        ASSERT_TRUE(bus->running()) << "the test's bus and its fake UDisks2";
        REQUIRE_THAT(::geteuid() == 0, "root (the test makes block device nodes)");
        refusedFolder = dir.path();
        refusedErrno = EACCES;
        SetDirectOpen(&RefusingOpen);
        SetServiceInteraction(true);
        // A refusal is remembered per device, and one left from an earlier test could keep the
        // service from being asked.
        ForgetServiceAnswers();
        bus->ClearCalls();
        bus->Answer(Reply::Refuse);
        // The size of a 1.44 MB floppy, 2880 sectors of 512 bytes, filled with x so that a stray
        // write would show.
        std::ofstream(other) << std::string(1474560, 'x');
    }
    // Takes the refusing open out again, so that tests elsewhere in the program do not run into
    // it.
    void TearDown() override {
        SetDirectOpen(nullptr);
        SetServiceInteraction(true);
        refusedFolder.clear();
    }
    // A block device node of the folder (a loop device number that is not
    // set up), owned by the group disk.
    std::string Node(const std::string& name) {
        std::string path = dir / name;
        EXPECT_EQ(::mknod(path.c_str(), S_IFBLK | 0660, makedev(7, 250)), 0) << std::strerror(errno);
        // On a machine without this group the node keeps the group it was made with, and the tests
        // that expect "the group disk" in the message cannot pass.
        if (group* g = ::getgrnam("disk")) {
            EXPECT_EQ(::chown(path.c_str(), 0, g->gr_gid), 0);
        }
        return path;
    }

public:
    // Public so that StopTheBus can delete it.
    static FakeUDisks* bus;

protected:
    TempDir dir;
    // Built from dir, so it must stay declared after it.
    std::string other = dir / "other.img";
};
FakeUDisks* ServiceOpen::bus = nullptr;

class StopTheBus : public ::testing::Environment {
public:
    // Runs after the last test of the program. If no suite here ran, the pointer is null and the
    // delete does nothing.
    void TearDown() override { delete ServiceOpen::bus; }
};
// Registered while the program's globals are set up, before the tests start; GoogleTest takes
// ownership of the object.
const auto* const stopTheBus = ::testing::AddGlobalTestEnvironment(new StopTheBus);

struct Fallback {
    const char* name;
    int error;         // the direct open's
    bool node;         // a block device, or a regular file
    // Whether the open is expected to turn to the service after the direct one failed.
    bool asked;
};
// Two things must hold for the service to be asked: the errno is one of permission, and the path
// is a block device. The last row has the right errno on a regular file and so is not asked.
constexpr Fallback kFallbacks[] = {
    {"PermissionDenied", EACCES, true, true},
    {"NotPermitted", EPERM, true, true},
    {"NoSuchFile", ENOENT, true, false},
    {"NoDevice", ENXIO, true, false},
    {"NoMedium", ENOMEDIUM, true, false},
    {"Busy", EBUSY, true, false},
    {"ReadOnly", EROFS, true, false},
    {"ARegularFileDenied", EACCES, false, false},
};

class Fallbacks : public ServiceOpen, public ::testing::WithParamInterface<Fallback> {};

// When the service is asked it refuses, and the refusal's errno replaces the direct one: the EPERM
// row ends in EACCES. When it is not asked, the direct errno must come through unchanged, as with
// EBUSY.
TEST_P(Fallbacks, OnlyADeviceTheUserMayNotOpenIsAskedOfTheService) {
    const Fallback& c = GetParam();
    std::string path = c.node ? Node("node") : other;
    // Narrows the refusal to the one regular file.
    if (!c.node) refusedFolder = other;
    refusedErrno = c.error;
    // Cleared so that a value left by the setup cannot pass for the open's.
    errno = 0;
    EXPECT_EQ(OpenDeviceNode(path, O_RDONLY), -1);
    EXPECT_EQ(errno, c.asked ? EACCES : c.error) << "the direct open's errno, or the refusal's";
    EXPECT_EQ(bus->calls().size(), c.asked ? 1u : 0u);
    EXPECT_EQ(LastServiceAnswer(path), c.asked ? ServiceAnswer::NotAuthorized : ServiceAnswer::NotAsked);
}

INSTANTIATE_TEST_SUITE_P(Errors, Fallbacks, ::testing::ValuesIn(kFallbacks),
                         [](const auto& info) { return std::string(info.param.name); });

struct Asked {
    const char* name;
    int flags;
    const char* mode;
    // What the service's flags option must hold: the open's flags without the access mode, which
    // goes in mode, and with O_CLOEXEC added. O_RDWR | O_DSYNC becomes mode "rw" with O_DSYNC |
    // O_CLOEXEC.
    int serviceFlags;
};
const Asked kAsked[] = {
    {"ReadUnbuffered", O_RDONLY | O_DIRECT, "r", O_DIRECT | O_CLOEXEC},
    {"Read", O_RDONLY, "r", O_CLOEXEC},
    {"NoMediumLook", O_RDONLY | O_NONBLOCK, "r", O_NONBLOCK | O_CLOEXEC},
    {"WriteUnbuffered", O_RDWR | O_DIRECT, "rw", O_DIRECT | O_CLOEXEC},
    {"WriteSynchronous", O_RDWR | O_DSYNC, "rw", O_DSYNC | O_CLOEXEC},
    {"TheLock", O_RDONLY | O_EXCL | O_NONBLOCK, "r", O_EXCL | O_NONBLOCK | O_CLOEXEC},
};

class Flags : public ServiceOpen, public ::testing::WithParamInterface<Asked> {};

// The fake opens the plain file instead of the node, so the identity check proves that the
// descriptor came over the bus and not from a direct open.
TEST_P(Flags, TheServiceIsAskedForTheDirectOpensAccessAndFlags) {
    const Asked& c = GetParam();
    std::string path = Node("node");
    bus->Answer(Reply::Open, 0, other);
    int fd = OpenDeviceNode(path, c.flags);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_TRUE(SameFile(IdentityOf(fd), IdentityOfStat(st)))
        << "the service's descriptor comes back";
    // Close-on-exec is a property of the descriptor in this process, so it is checked on the one
    // received, apart from the flag sent to the service.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    std::vector<Call> calls = bus->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].device, path) << "found by its device file";
    EXPECT_EQ(calls[0].mode, c.mode);
    EXPECT_EQ(calls[0].flags, c.serviceFlags);
    EXPECT_TRUE(calls[0].interactiveAllowed) << "the agent may ask for a password";
    EXPECT_FALSE(calls[0].noUserInteraction);
    EXPECT_EQ(LastServiceAnswer(path), ServiceAnswer::Opened);
}

INSTANTIATE_TEST_SUITE_P(Opens, Flags, ::testing::ValuesIn(kAsked),
                         [](const auto& info) { return std::string(info.param.name); });

// Both signs must change together: the option tells UDisks2 and the header flag tells the bus side
// that no password may be asked for.
TEST_F(ServiceOpen, WithoutAskingForAPasswordTheServiceIsToldSo) {
    std::string path = Node("node");
    SetServiceInteraction(false);
    EXPECT_EQ(OpenDeviceNode(path, O_RDWR), -1);
    std::vector<Call> calls = bus->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].noUserInteraction);
    EXPECT_FALSE(calls[0].interactiveAllowed);
}

TEST_F(ServiceOpen, ARefusalIsNotAuthorizedAndTheDeviceIsNotAskedAgain) {
    std::string path = Node("refused");
    EXPECT_EQ(OpenDeviceNode(path, O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);
    // From here the service would open the file, so the second failure shows that the refusal was
    // remembered. It covers the device and not the access, as the first open was for reading and
    // this one is for writing.
    bus->Answer(Reply::Open, 0, other);
    EXPECT_EQ(OpenDeviceNode(path, O_RDWR), -1) << "the user said no";
    EXPECT_EQ(bus->calls().size(), 1u);
    testing::internal::CaptureStderr();
    // Given the plain EACCES, the line still says "not authorized", which comes from the
    // remembered answer.
    ReportUnopenableDrive(path, EACCES);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bootdisk: cannot open " + path + ": not authorized\n");
}

TEST_F(ServiceOpen, TheServicesOwnOpenErrorIsTheErrno) {
    std::string path = Node("node");
    // The same path is opened each time with a different error expected, so a failure, unlike a
    // refusal, must not keep the service from being asked again.
    for (int error : {ENOMEDIUM, ENXIO, EBUSY, EROFS}) {
        bus->Answer(Reply::Fail, error);
        errno = 0;
        EXPECT_EQ(OpenDeviceNode(path, O_RDONLY), -1);
        EXPECT_EQ(errno, error) << strerrordesc_np(error);
        EXPECT_EQ(LastServiceAnswer(path), ServiceAnswer::Failed);
    }
}

TEST_F(ServiceOpen, WithoutTheServiceTheLineNamesTheGroupAndThatItWasNotThere) {
    std::string path = Node("alone");
    bus->OwnName(false);
    errno = 0;
    int fd = OpenDeviceNode(path, O_RDONLY);
    // Saved at once, since taking the name back makes calls that may change errno. The name is
    // taken back before the checks, so that a failed one does not leave later tests without the
    // service.
    int error = errno;
    bus->OwnName(true);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, EACCES) << "the direct open's errno";
    EXPECT_EQ(LastServiceAnswer(path), ServiceAnswer::NotThere);
    EXPECT_TRUE(bus->calls().empty());
    testing::internal::CaptureStderr();
    ReportUnopenableDrive(path, error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "bootdisk: cannot open " + path +
                  ": Permission denied (the group disk gives access; the system's disk service, udisks2, was not "
                  "there)\n");
}

// The drive's medium on a node the user may not open, through the layer.
class ServiceMedium : public ServiceOpen {
protected:
    // Describes a machine whose drive A is the node and opens that drive as the program would. The
    // result may be null after a failed expectation, so callers check it before use.
    std::unique_ptr<Medium> OpenA(const std::string& node, bool write) {
        std::string file = dir / "machine.conf";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before it is loaded.
        std::ofstream(file) << "[floppy A]\nimage = " + node + "\n";
        Machine m;
        std::string problem;
        EXPECT_TRUE(LoadMachineFile(file, &m, &problem)) << problem;
        SetMachine(m);
        MediumOptions options;
        options.write = write;
        DWORD error = ERROR_SUCCESS;
        auto medium = OpenFloppyMedium(0, options, &error);
        EXPECT_TRUE(medium) << "opened: " << error;
        return medium;
    }
};

// The medium opens without touching the node's access, and the service is first asked when the job
// needs the drive. Lock and Unlock still succeed after the refusal; the write, the read and the
// flush report it.
TEST_F(ServiceMedium, ListingTheDriveAsksNobodyAndARefusalWritesNothing) {
    std::string node = Node("floppy");
    auto medium = OpenA(node, true);
    ASSERT_TRUE(medium);
    FloppyMediaTypes(0);
    EXPECT_TRUE(bus->calls().empty()) << "the open and the media types ask nobody";
    testing::internal::CaptureStderr();
    // The job's lock holds nothing, and its write fails as on a drive that
    // cannot be written.
    EXPECT_EQ(medium->Lock(), ERROR_SUCCESS);
    // One cylinder of a 1.44 MB floppy: 2 sides of 18 sectors of 512 bytes.
    std::vector<uint8_t> block(18432, 0xF6);
    EXPECT_EQ(medium->Write(block.data(), 18432, 0), ERROR_ACCESS_DENIED);
    uint32_t done = 0;
    EXPECT_EQ(medium->Read(block.data(), 18432, 0, &done), ERROR_ACCESS_DENIED);
    EXPECT_NE(medium->Flush(), ERROR_SUCCESS);
    EXPECT_EQ(medium->Unlock(), ERROR_SUCCESS);
    // Several operations fail on the same drive, yet the user gets a single message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bootdisk: cannot open " + node + ": not authorized\n")
        << "one line";
    EXPECT_EQ(bus->calls().size(), 1u) << "asked once";
}

// The service answers with a descriptor of other.img, which is not the node that was asked for.
// The write must fail, and the file must keep its bytes.
TEST_F(ServiceMedium, ADescriptorOfAnotherFileIsRefusedAndNeitherIsWritten) {
    std::string node = Node("floppy");
    bus->Answer(Reply::Open, 0, other);
    auto medium = OpenA(node, true);
    ASSERT_TRUE(medium);
    testing::internal::CaptureStderr();
    std::vector<uint8_t> block(18432, 0xF6);
    EXPECT_EQ(medium->Write(block.data(), 18432, 0), ERROR_ACCESS_DENIED);
    std::string err = testing::internal::GetCapturedStderr();
    // The service did not refuse here, so the line gives the permission error and the group
    // instead of "not authorized".
    EXPECT_EQ(err, "bootdisk: cannot open " + node + ": Permission denied (the group disk gives access)\n");
    EXPECT_EQ(testing_support::ReadFileBytes(other), testing_support::Bytes(1474560, 'x'));
    ASSERT_FALSE(bus->calls().empty());
    // The medium was opened for writing, yet the first request to the service must be for reading.
    EXPECT_EQ(bus->calls()[0].mode, "r") << "read first, as a direct open";
}

}  // namespace
