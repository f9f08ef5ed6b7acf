/*
 * Words the refusal of a file over its size limit.
 */
#include "platform/support/input_file_host.h"

namespace platform {
namespace {

std::string Bytes(uint64_t n) {
    std::string digits = std::to_string(n), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits is left: 1474560 becomes 1,474,560.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped + " bytes";
}

}  // namespace

std::string TooLarge(uint64_t size, uint64_t limit) {
    return "is " + Bytes(size) + ", more than the " + Bytes(limit) + " it may hold";
}

}  // namespace platform
