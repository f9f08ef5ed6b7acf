/*
 * Wraps dlopen and dlsym, keeping the handles by soname in a table under a mutex; no handle is
 * ever closed.
 */
#include "platform/support/linux/library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace platform {

void* LoadLibraryOnce(const char* soname) {
    static std::mutex mutex;
    static std::map<std::string, void*> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = loaded.find(soname);
    if (it != loaded.end()) return it->second;
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
    // Null is stored too, so a library that failed to load is not tried again.
    loaded[soname] = library;
    return library;
}

void* LibraryFunction(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

}  // namespace platform
