// Flat addresses on Windows: a block's own address, when it has one that
// fits the registers' 32 bits (always on a 32-bit Windows, where VWIN32 is).
#include <cstdint>

#include "platform/win32/vwin32.h"

FlatBlock::FlatBlock(const void* block, DWORD size) : address_(0) {
    auto start = reinterpret_cast<uintptr_t>(block);
    if (block != nullptr && start + size >= start && start + size <= UINT32_MAX)
        address_ = static_cast<DWORD>(start);
}

FlatBlock::~FlatBlock() = default;

namespace platform {

void* ResolveFlatAddress(DWORD address, DWORD size) {
    if (address == 0 || uint64_t{address} + size > UINT32_MAX) return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

}  // namespace platform
