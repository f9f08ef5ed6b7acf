// Opening a drive's block device as the user at the desk: directly when the
// user may, else through the system's disk service (UDisks2 on the system
// bus), which asks polkit and hands over a descriptor opened with the same
// access and flags. The descriptor is the caller's to check like any other.
#pragma once

#include <string>

namespace platform::machine {

// What the disk service answered to an open.
enum class ServiceAnswer {
    NotAsked,       // the direct open decided
    Opened,         // a descriptor came back
    NotThere,       // no system bus, or no UDisks2 on it
    NotAuthorized,  // polkit refused, or the prompt was cancelled
    Failed,         // the service's own open failed; its errno is given
};

struct ServiceResult {
    ServiceAnswer answer = ServiceAnswer::NotThere;
    int fd = -1;     // Opened: the caller's descriptor
    int error = 0;   // Failed: the errno of the service's open
    // NotAuthorized: polkit would have let an authentication agent ask for
    // the password, and none did (none is registered).
    bool canObtain = false;
};

// The disk service: UDisks2 (Manager.ResolveDevice, Block.OpenDevice) by
// default; the tests put a fake in its place.
class DiskService {
public:
    virtual ~DiskService() = default;
    // Opens `device` for reading, or for reading and writing, with the open
    // flags besides the access mode (O_EXCL, O_DIRECT, O_DSYNC, ...).
    virtual ServiceResult Open(const std::string& device, bool write, int flags) = 0;
};
// Null puts UDisks2 back.
void SetDiskService(DiskService* service);

// Whether the disk service may ask for a password (the default); the tool's
// --no-ask-password clears it, and then only a rule that allows the open
// without one lets it through.
void SetServiceInteraction(bool allowed);
bool ServiceInteraction();

// Starts an authentication agent for this process (the tool's on its
// terminal) when polkit could have asked for a password and no agent was
// there to; true when one now is, and the open is asked once more.
using AgentStarter = bool (*)();
void SetAgentStarter(AgentStarter starter);

// The plain open(2) of the process; the tests stand in a refusing one.
using DirectOpen = int (*)(const char* path, int flags);
void SetDirectOpen(DirectOpen open);

// The direct open alone: `flags` with O_CLOEXEC, EINTR retried.
int DirectOpenNode(const std::string& path, int flags);

// Opens `path` with `flags` (O_CLOEXEC added, EINTR retried). When that
// fails with EACCES or EPERM and the path is a block device, the disk
// service is asked for it with the same access and flags. A device the
// service refused is not asked again in this process. -1 with errno set when
// neither opened it.
int OpenDeviceNode(const std::string& path, int flags);

// What the disk service last answered for `path` in this process
// (NotAsked when it was never asked).
ServiceAnswer LastServiceAnswer(const std::string& path);
// Forgets every answer (tests).
void ForgetServiceAnswers();

// The open flags that the service is asked for, from those of an open(2):
// without the access mode. "r" or "rw" is the mode.
int ServiceFlags(int flags);

}  // namespace platform::machine
