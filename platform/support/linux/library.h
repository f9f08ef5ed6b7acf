// System libraries loaded at their first use rather than at the program's
// start: the commands that never need one do not pay for loading it.
#pragma once

namespace platform {

// The library by its soname, loaded once (null when it cannot be); every
// call after the first answers at once.
void* LoadLibraryOnce(const char* soname);
// The function `name` of a loaded library or of the libraries it needs;
// null when there is none.
void* LibraryFunction(void* library, const char* name);

}  // namespace platform

// A table of a library's functions under their own names, from a list
// X(function) X(function) ...: PLATFORM_CALL_TABLE(Table, LIST) declares the
// struct Table, and PLATFORM_LOAD_CALLS(table, library, LIST) fills it,
// giving false when a function is missing.
#define PLATFORM_CALL_MEMBER(f) decltype(&::f) f = nullptr;
#define PLATFORM_CALL_TABLE(Table, LIST) \
    struct Table {                       \
        LIST(PLATFORM_CALL_MEMBER)       \
    }
#define PLATFORM_CALL_FIND(f) \
    found = found && (table_.f = reinterpret_cast<decltype(&::f)>(::platform::LibraryFunction(library_, #f)));
#define PLATFORM_LOAD_CALLS(table, library, LIST) \
    [&] {                                        \
        auto& table_ = (table);                  \
        void* library_ = (library);              \
        bool found = library_ != nullptr;        \
        LIST(PLATFORM_CALL_FIND)                 \
        return found;                            \
    }()
