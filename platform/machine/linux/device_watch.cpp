#include "platform/machine/linux/device_watch.h"

#include <libudev.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/machine/machine.h"
#include "platform/support/linux/library.h"

namespace platform::machine {
namespace {

// libudev, loaded when the dialog starts watching.
#define UDEV_CALLS(X)                                                                       \
    X(udev_device_get_action) X(udev_device_unref) X(udev_monitor_enable_receiving)          \
    X(udev_monitor_filter_add_match_subsystem_devtype) X(udev_monitor_get_fd)                \
    X(udev_monitor_new_from_netlink) X(udev_monitor_receive_device) X(udev_monitor_unref)    \
    X(udev_new) X(udev_unref)
PLATFORM_CALL_TABLE(UdevCalls, UDEV_CALLS);
const UdevCalls* udevCalls = nullptr;

// Events closer together than this are one change: a drive's disks and
// their partitions.
constexpr int kSettleMs = 300;

void Watch(udev* context, udev_monitor* monitor, DeviceChange changed) {
    const int fd = udevCalls->udev_monitor_get_fd(monitor);
    bool pending = false, arrival = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, pending ? kSettleMs : -1);
        if (n < 0) continue;
        if (n == 0) {
            pending = false;
            changed(arrival);
            continue;
        }
        udev_device* device = udevCalls->udev_monitor_receive_device(monitor);
        if (device == nullptr) continue;
        const char* action = udevCalls->udev_device_get_action(device);
        // Drives plugged in or pulled out; a medium changed in a drive is
        // asked of the drive when a job needs it.
        if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
            pending = true;
            arrival = std::strcmp(action, "add") == 0;
        }
        udevCalls->udev_device_unref(device);
    }
    udevCalls->udev_monitor_unref(monitor);
    udevCalls->udev_unref(context);
}

}  // namespace

bool WatchDevices(DeviceChange changed) {
    static std::atomic<bool> started{false};
    if (TheMachine().described || started.exchange(true)) return false;
    static UdevCalls calls;
    if (!PLATFORM_LOAD_CALLS(calls, LoadLibraryOnce("libudev.so.1"), UDEV_CALLS)) return false;
    udevCalls = &calls;
    udev* context = udevCalls->udev_new();
    if (context == nullptr) return false;
    // The kernel's events, not udev's: they come with or without udevd.
    udev_monitor* monitor = udevCalls->udev_monitor_new_from_netlink(context, "kernel");
    if (monitor == nullptr || udevCalls->udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", "disk") < 0 ||
        udevCalls->udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor) udevCalls->udev_monitor_unref(monitor);
        udevCalls->udev_unref(context);
        return false;
    }
    std::thread(Watch, context, monitor, changed).detach();
    return true;
}

}  // namespace platform::machine
