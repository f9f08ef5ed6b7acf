// What each host's ReadRegularFile (linux/, windows/) shares.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// "is N bytes, more than the LIMIT bytes it may hold", the numbers grouped
// in thousands.
std::string TooLarge(uint64_t size, uint64_t limit);

}  // namespace platform
