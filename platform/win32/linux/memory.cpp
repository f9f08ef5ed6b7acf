// Virtual memory on anonymous mappings.
#include "platform/win32/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Guards blocks, which VirtualAlloc and VirtualFree change from whatever thread calls them.
std::mutex blocksMutex;
std::map<uintptr_t, size_t> blocks;  // base -> mapped length
std::atomic<platform::AllocationFault> allocationFault{nullptr};

size_t PageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// With 4096-byte pages, 1 gives 4096, 4096 stays and 4097 gives 8192. Near the top of size_t the
// sum wraps, and the result is smaller than n.
size_t RoundToPages(size_t n) { return (n + PageSize() - 1) / PageSize() * PageSize(); }

}  // namespace

namespace platform {
void SetAllocationFault(AllocationFault fault) { allocationFault.store(fault); }
}  // namespace platform

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
    if (lpAddress != nullptr || dwSize == 0 || !(flAllocationType & (MEM_COMMIT | MEM_RESERVE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int prot;
    switch (flProtect) {
        case PAGE_NOACCESS: prot = PROT_NONE; break;
        case PAGE_READONLY: prot = PROT_READ; break;
        case PAGE_READWRITE: prot = PROT_READ | PROT_WRITE; break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
    // Loaded once, so the pointer tested is the pointer called even if SetAllocationFault runs
    // meanwhile. The predicate sees the requested size, before rounding.
    if (auto fault = allocationFault.load(); fault && fault(dwSize)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    size_t length = RoundToPages(dwSize);
    // Only a wrapped sum in RoundToPages makes the length smaller than the request.
    if (length < dwSize) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* p = ::mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // VirtualFree gets no length for a release, so the mapped one is kept here for munmap.
    std::lock_guard<std::mutex> lock(blocksMutex);
    blocks[reinterpret_cast<uintptr_t>(p)] = length;
    return p;
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
    auto base = reinterpret_cast<uintptr_t>(lpAddress);
    std::lock_guard<std::mutex> lock(blocksMutex);
    if (dwFreeType == MEM_RELEASE) {
        // Only the exact base of a block matches. Unmapping and erasing stay under one lock;
        // otherwise another thread could be given the same address and have its new entry erased.
        auto it = blocks.find(base);
        if (it == blocks.end() || dwSize != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        ::munmap(lpAddress, it->second);
        blocks.erase(it);
        return TRUE;
    }
    if (dwFreeType == MEM_DECOMMIT) {
        // Finds the first block starting above the address, so the one before it is the only block
        // that can contain the address.
        auto it = blocks.upper_bound(base);
        if (it == blocks.begin()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        --it;
        // The range widens to whole pages: with 4096-byte pages, offset 100 and size 4000 end at
        // 4100, so two pages are dropped.
        uintptr_t first = base / PageSize() * PageSize();
        uintptr_t end = dwSize == 0 ? it->first + it->second : RoundToPages(base + dwSize);
        if (first < it->first || end > it->first + it->second) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
        // The mapping and its entry remain, so the block still has to be released.
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
