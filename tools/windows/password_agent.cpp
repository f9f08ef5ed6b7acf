// Windows opens its floppy drives without a password prompt.
#include "tools/password_agent.h"

namespace tool {

void UsePasswordPrompt(bool) {}

}  // namespace tool
