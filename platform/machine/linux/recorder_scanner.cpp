/*
 * Holds the one registered recorder scan in an atomic pointer, null until SetRecorderScanner
 * stores one.
 */
#include "platform/machine/linux/recorder_scanner.h"

#include <atomic>

namespace platform::machine {
namespace {
std::atomic<RecorderScanner> scanner{nullptr};
}

void SetRecorderScanner(RecorderScanner s) { scanner.store(s); }
RecorderScanner CurrentRecorderScanner() { return scanner.load(); }

}  // namespace platform::machine
