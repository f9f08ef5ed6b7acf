// The templates and the icon that the program registers, and the overrides
// that tests register before them.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/afx/dlgtemplate.h"
#include "platform/afx/layer.h"

namespace platform::afx {
namespace {

// Keeps a program list and an override list of dialog templates, plus one icon, behind a single
// mutex. A lookup by id tries the overrides before the program's list, so an override hides a
// program template with the same id. Only pointers are stored, so what is registered must outlive
// its use here.
struct Registry {
    std::mutex mutex;
    std::vector<const DialogResource*> overrides;
    std::vector<const DialogResource*> program;
    UINT iconId = 0;
    const char* const* iconXpm = nullptr;
};

Registry& Resources() {
    static auto* value = new Registry;  // never destroyed
    return *value;
}

}  // namespace

void RegisterProgramResources(std::initializer_list<const DialogResource*> dialogs, UINT iconId,
                              const char* const* iconXpm) {
    Registry& r = Resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Replaces the whole program list instead of adding to it; the overrides stay as they are.
    r.program.assign(dialogs.begin(), dialogs.end());
    r.iconId = iconId;
    r.iconXpm = iconXpm;
}

UINT ProgramIconId() {
    Registry& r = Resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.iconId;
}

const char* const* ProgramIconXpm() {
    Registry& r = Resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.iconXpm;
}

void RegisterDialogResource(const DialogResource* resource) {
    Registry& r = Resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.overrides.push_back(resource);
}

void UnregisterDialogResource(const DialogResource* resource) {
    Registry& r = Resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Takes out each entry with this pointer, so one call undoes repeated registrations; an
    // unknown pointer changes nothing.
    r.overrides.erase(std::remove(r.overrides.begin(), r.overrides.end(), resource), r.overrides.end());
}

}  // namespace platform::afx

const DialogResource* FindDialogResource(UINT id) {
    platform::afx::Registry& r = platform::afx::Resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Searched from the back, so the latest of several overrides with one id wins.
    for (auto it = r.overrides.rbegin(); it != r.overrides.rend(); ++it)
        if ((*it)->id == id) return *it;
    for (const DialogResource* resource : r.program)
        if (resource->id == id) return resource;
    return nullptr;
}
