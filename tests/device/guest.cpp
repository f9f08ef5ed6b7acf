#include "tests/device/guest.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace device_tests {

using testing_support::Quote;

Guest::Guest(std::string work) : work_(std::move(work)) {
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
}

std::string Guest::Medium(const std::string& name, const testing_support::Bytes& bytes) {
    std::string path = work_ + "/" + name;
    testing_support::WriteFileBytes(path, bytes);
    return path;
}

std::string Guest::Text(const std::string& name, const std::string& text) {
    std::string path = work_ + "/" + name;
    std::ofstream(path) << text;
    return path;
}

void Guest::Case(const std::string& name, const std::string& shell) { cases_.emplace_back(name, shell); }

bool Guest::Run() {
    std::ostringstream s;
    // The drivers (the guest cannot load modules on demand: the kernel's
    // helper looks in the initramfs), then the device nodes as Debian's udev leaves them:
    // group floppy, disk or cdrom, mode 660.
    s << "for m in floppy xhci_pci usb_storage sd_mod ata_piix sr_mod virtio_blk isofs msdos nls_cp437 nls_utf8 loop; do\n"
         "  modprobe $m || echo \"modprobe $m failed\"\n"
         "done\n";
    for (const std::string& d : devices_) {
        s << "i=0; while [ ! -b " << d << " ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
          << "[ -b " << d << " ] || echo \"@@missing " << d << "\"\n";
    }
    s << "for d in /dev/fd[0-9]*; do [ -b $d ] && chgrp floppy $d; done\n"
         "for d in /dev/sd[a-z]* /dev/vd[a-z]*; do [ -b $d ] && chgrp disk $d; done\n"
         "for d in /dev/sr[0-9]*; do [ -b $d ] && chgrp cdrom $d; done\n"
         "chmod 660 /dev/fd[0-9]* /dev/sd[a-z]* /dev/vd[a-z]* /dev/sr[0-9]* 2>/dev/null\n"
         "mkdir -p /tmp/mnt\n"
         "bootdisk() {\n"
         "  user=$1 script=$2 dir=" << Quote(BOOTDISK_SAMPLE_DIR) << " program=" << Quote(BOOTDISK_PROGRAM) << "\n"
         // Another user may not reach the build (a checkout in root's home):
         // that user runs copies of the program, the archive and the script.
         "  if [ \"$user\" != root ]; then\n"
         "    rm -rf /tmp/as-user && mkdir -m 755 /tmp/as-user\n"
         "    cp \"$program\" /tmp/as-user/bootdisk && cp \"$dir/install.dat\" \"$script\" /tmp/as-user/\n"
         "    chmod a+rX /tmp/as-user/*\n"
         "    dir=/tmp/as-user program=/tmp/as-user/bootdisk script=/tmp/as-user/${script##*/}\n"
         "  fi\n"
         "  (cd \"$dir\" && runuser -u \"$user\" -- env -i PATH=/usr/bin:/bin "
         "BOOTDISK_HEADLESS=1 BOOTDISK_SCRIPT=\"$script\" \"$program\""
      << ") >/tmp/bootdisk.out 2>/tmp/bootdisk.err\n"
         "  rc=$?\n"
         "  cat /tmp/bootdisk.out; sed 's/^/stderr: /' /tmp/bootdisk.err; echo \"exit: $rc\"\n"
         "}\n";
    for (const auto& [name, shell] : cases_) {
        s << "echo '@@begin " << name << "'\n(\n" << shell << "\n) 2>&1\necho \"@@end " << name << " $?\"\n";
    }
    std::string script = Text("guest.sh", s.str());
    testing_support::CommandResult boot = testing_support::RunShell(
        "timeout 200 " + Quote(BOOT_GUEST) + " " + Quote(work_) + " " + Quote(script) + options_);
    console_ = boot.out + boot.err;
    Text("console.txt", console_);  // kept for a look after the test
    std::istringstream in(boot.out);
    CaseResult* current = nullptr;
    bool ended = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("@@begin ", 0) == 0) {
            current = &results_[line.substr(8)];
            current->ran = true;
        } else if (line.rfind("@@end ", 0) == 0 && current) {
            current->status = std::atoi(line.substr(line.rfind(' ') + 1).c_str());
            current = nullptr;
        } else if (line.rfind("@@guest-end", 0) == 0) {
            ended = true;
        } else if (current) {
            current->out += line + "\n";
        }
    }
    return ended;
}

const CaseResult& Guest::Result(const std::string& name) const {
    static const CaseResult none;
    auto it = results_.find(name);
    return it == results_.end() ? none : it->second;
}

std::vector<std::string> LinesStartingWith(const std::string& out, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

}  // namespace device_tests
