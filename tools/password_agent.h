// The password prompt of the device commands: a drive the user may not open
// is opened through the system's disk service, whose polkit asks the
// session's authentication agent for the password; on a terminal without
// one, the tool asks on the terminal itself.
#pragma once

namespace tool {

// `ask`: a password may be asked for, on the terminal when no agent of the
// session asks (polkit's text agent for this process). Clear
// (--no-ask-password): nobody asks, and an open that needs a password is
// refused.
void UsePasswordPrompt(bool ask);

}  // namespace tool
