// A Linux guest in QEMU on Debian's kernel, running cases against the real
// kernel drivers: media are files of this machine attached as drives, each
// case a piece of shell whose output and status come back on the serial
// console.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace device_tests {

struct CaseResult {
    bool ran = false;
    std::string out;  // standard output and error, as the case printed them
    int status = -1;
};

class Guest {
public:
    // `work` is a folder outside /tmp (the guest has its own /tmp), made
    // empty.
    explicit Guest(std::string work);

    const std::string& work() const { return work_; }
    // A medium file in the work folder with the given bytes; its path.
    std::string Medium(const std::string& name, const testing_support::Bytes& bytes);
    // A text file in the work folder (program scripts); its path.
    std::string Text(const std::string& name, const std::string& text);
    // QEMU options that attach hardware.
    void Attach(const std::string& options) { options_ += " " + options; }
    // A block device node the guest waits for before the cases run.
    void WaitFor(const std::string& device) { devices_.push_back(device); }
    // Gives the cases QEMU's monitor: the shell function `monitor COMMAND`
    // runs a monitor command while the guest waits and prints
    // "monitor: COMMAND -> REPLY", REPLY "ok" when the monitor said nothing.
    void Monitor() { monitor_ = true; }
    // Runs the system's disk service stack before the cases: systemd-udevd
    // (the nodes as Debian's rules make them), the system bus, polkitd with
    // a tmpfs over /etc/polkit-1/rules.d, and udisksd; and the user `desk`,
    // in no group but its own. The shell functions:
    //   polkit_rule yes|no|self   polkit's answer to desk for udisks2's
    //                        actions: as if desk typed the password or
    //                        cancelled, or desk's own password asked once
    //                        (desk's password is "secret")
    //   udisks_start, udisks_stop   udisksd, and stopped, not startable
    //   as_desk COMMAND...   runs COMMAND as desk with a bare environment
    void DiskServiceStack() { diskService_ = true; }
    // A case: shell run in the guest, in /tmp, as root. The shell function
    // `bootdisk USER SCRIPT` runs the program under test headless on the
    // machine as it is, as USER, in the sample archive's folder, and prints
    // its transcript, its standard error lines prefixed "stderr: " and
    // "exit: CODE".
    void Case(const std::string& name, const std::string& shell);

    // Boots, runs every case in order and powers off. False when the guest
    // did not come back.
    bool Run();
    const CaseResult& Result(const std::string& name) const;
    const std::string& console() const { return console_; }

private:
    std::string work_, options_;
    std::vector<std::string> devices_;
    bool monitor_ = false;
    bool diskService_ = false;
    std::vector<std::pair<std::string, std::string>> cases_;
    std::map<std::string, CaseResult> results_;
    std::string console_;
};

// The transcript lines of a `bootdisk` run that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& out, const std::string& prefix);

}  // namespace device_tests
