// polkit's text agent, registered for this process when the disk service
// could ask for a password and no agent of the session did.
#include "tools/password_agent.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/machine/linux/device_open.h"

// After the layer's headers: GLib's TRUE and FALSE are macros.
#define POLKIT_AGENT_I_KNOW_API_IS_SUBJECT_TO_CHANGE
#include <polkitagent/polkitagent.h>

#include "platform/support/linux/library.h"

namespace tool {
namespace {

// polkit's agent library, loaded when a password is to be asked.
#define POLKIT_CALLS(X)                                                                    \
    X(g_clear_error) X(g_object_unref) X(polkit_agent_listener_register)                   \
    X(polkit_agent_text_listener_new) X(polkit_unix_process_new_for_owner)
PLATFORM_CALL_TABLE(PolkitCalls, POLKIT_CALLS);

std::mutex agentMutex;
bool tried = false;

// The agent asks on the controlling terminal; registered once, and kept
// until the process ends.
bool StartTextAgent() {
    std::lock_guard<std::mutex> lock(agentMutex);
    if (tried) return false;
    tried = true;
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return false;
    ::close(tty);
    static PolkitCalls calls;
    if (!PLATFORM_LOAD_CALLS(calls, platform::LoadLibraryOnce("libpolkit-agent-1.so.0"), POLKIT_CALLS)) return false;
    const PolkitCalls* polkit = &calls;
    GError* error = nullptr;
    PolkitAgentListener* listener = polkit->polkit_agent_text_listener_new(nullptr, &error);
    if (listener == nullptr) {
        polkit->g_clear_error(&error);
        return false;
    }
    PolkitSubject* self = polkit->polkit_unix_process_new_for_owner(::getpid(), 0, ::getuid());
    gpointer registration = polkit->polkit_agent_listener_register(listener, POLKIT_AGENT_REGISTER_FLAGS_RUN_IN_THREAD,
                                                           self, nullptr, nullptr, &error);
    polkit->g_object_unref(self);
    polkit->g_clear_error(&error);
    return registration != nullptr;
}

}  // namespace

void UsePasswordPrompt(bool ask) {
    namespace machine = platform::machine;
    machine::SetServiceInteraction(ask);
    machine::SetAgentStarter(ask ? &StartTextAgent : nullptr);
}

}  // namespace tool
