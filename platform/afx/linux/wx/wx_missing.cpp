// Builds without wxWidgets have the headless backend only.
#include "platform/afx/linux/model.h"

namespace platform::afx {

std::unique_ptr<BackendImpl> MakeWxBackend() { return nullptr; }

}  // namespace platform::afx
