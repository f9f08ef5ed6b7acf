/*
 * Opens device nodes with a plain open and turns to a disk service only when permission is denied
 * on a block device. OpenDeviceNode leads the way: direct open, remembered refusal, service,
 * perhaps an authentication agent and a second request, and at last a descriptor or an errno. The
 * replaceable hooks and the prompt setting are atomics, while the last answer for each path sits
 * in a map behind a mutex.
 */
#include "platform/machine/linux/device_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/machine/linux/udisks_service.h"

namespace platform::machine {
namespace {

class UDisks : public DiskService {
public:
    ServiceResult Open(const std::string& device, bool write, int flags) override {
        return UDisksOpen(device, write, flags, ServiceInteraction());
    }
};

int PlainOpen(const char* path, int flags) { return ::open(path, flags); }

std::atomic<DiskService*> injected{nullptr};
std::atomic<DirectOpen> directOpen{&PlainOpen};
std::atomic<bool> interaction{true};
std::atomic<AgentStarter> agentStarter{nullptr};

std::mutex answersMutex;
// The caller must hold answersMutex for as long as it uses the map or an iterator into it.
std::map<std::string, ServiceAnswer>& Answers() {
    static std::map<std::string, ServiceAnswer> answers;
    return answers;
}

DiskService& Service() {
    static UDisks udisks;
    DiskService* s = injected.load();
    return s ? *s : udisks;
}

bool IsBlockDevice(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

}  // namespace

void SetDiskService(DiskService* service) { injected.store(service); }
void SetServiceInteraction(bool allowed) { interaction.store(allowed); }
bool ServiceInteraction() { return interaction.load(); }
void SetAgentStarter(AgentStarter starter) { agentStarter.store(starter); }
void SetDirectOpen(DirectOpen open) { directOpen.store(open ? open : &PlainOpen); }

int ServiceFlags(int flags) { return (flags & ~O_ACCMODE) | O_CLOEXEC; }

int DirectOpenNode(const std::string& path, int flags) {
    int fd;
    do {
        fd = directOpen.load()(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenDeviceNode(const std::string& path, int flags) {
    int fd = DirectOpenNode(path, flags);
    if (fd >= 0 || (errno != EACCES && errno != EPERM) || !IsBlockDevice(path)) return fd;
    // Saved at once, because the calls below may overwrite errno; it is what the caller gets when
    // the service is not there.
    const int denied = errno;
    {
        // The user said no once: not asked again.
        std::lock_guard<std::mutex> lock(answersMutex);
        // Looked up by the path as spelled, so another name for the same device is asked for
        // separately.
        auto it = Answers().find(path);
        if (it != Answers().end() && it->second == ServiceAnswer::NotAuthorized) {
            errno = EACCES;
            return -1;
        }
    }
    const bool write = (flags & O_ACCMODE) != O_RDONLY;
    ServiceResult r = Service().Open(path, write, ServiceFlags(flags));
    if (r.answer == ServiceAnswer::NotAuthorized && r.canObtain && ServiceInteraction()) {
        if (AgentStarter start = agentStarter.load(); start && start()) r = Service().Open(path, write, ServiceFlags(flags));
    }
    {
        // The lock is not held during the service calls, which may wait for a password, and is
        // taken again only to store the final answer.
        std::lock_guard<std::mutex> lock(answersMutex);
        Answers()[path] = r.answer;
    }
    switch (r.answer) {
        case ServiceAnswer::Opened: return r.fd;
        // EIO stands in when the service gave no errno, so that -1 does not come with an errno of
        // 0.
        case ServiceAnswer::Failed: errno = r.error ? r.error : EIO; return -1;
        case ServiceAnswer::NotAuthorized: errno = EACCES; return -1;
        default: errno = denied; return -1;
    }
}

ServiceAnswer LastServiceAnswer(const std::string& path) {
    std::lock_guard<std::mutex> lock(answersMutex);
    auto it = Answers().find(path);
    return it == Answers().end() ? ServiceAnswer::NotAsked : it->second;
}

void ForgetServiceAnswers() {
    std::lock_guard<std::mutex> lock(answersMutex);
    Answers().clear();
}

}  // namespace platform::machine
