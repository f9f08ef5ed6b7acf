/*
 * Turns a list of named shell cases into one guest script, boots it in QEMU, and sorts the serial
 * console's lines back into a result for each case. Media, options, devices and cases are gathered
 * first, since the script and the command line are put together when the run starts. The script
 * brackets each case with marker lines, and the parser depends on the same spelling. With the
 * monitor on, a request line on the console is taken out while the guest waits, passed to QEMU's
 * monitor socket, and answered over the second serial port. Results can be looked up after the
 * run.
 */
#include "tests/device/guest.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace device_tests {

using testing_support::Quote;

namespace {

// QEMU's monitor (QMP) and the guest's second serial port, both on Unix
// sockets in a folder of their own: a command the guest asks for runs
// through the monitor, and its reply goes back to the guest on the port.
class MonitorLink {
public:
    MonitorLink() {
        // The folder's path must stay short: with "/qmp" or "/reply" added it has to fit a Unix
        // socket address, or Connect gives up at once.
        char dir[] = "/tmp/guest-monitor-XXXXXX";
        if (::mkdtemp(dir)) dir_ = dir;
    }
    ~MonitorLink() {
        for (int fd : {qmp_, reply_})
            if (fd >= 0) ::close(fd);
        // An empty dir_ means the folder was not made, so there is nothing to remove.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    MonitorLink(const MonitorLink&) = delete;
    MonitorLink& operator=(const MonitorLink&) = delete;

    // The QEMU options that make both sockets.
    std::string Options() const {
        // QEMU is the listening side of both sockets, and wait=off lets the guest boot before
        // anyone connects.
        return " -qmp unix:" + dir_ + "/qmp,server=on,wait=off -serial unix:" + dir_ + "/reply,server=on,wait=off";
    }

    // Asks the monitor first and connects to the reply port when the first reply is due. The guest
    // reads exactly one line per request, so a failed command must send a line too, or the guest
    // would sit out its timeout.
    void Run(const std::string& command) {
        std::string reply = Ask(command);
        if (reply_ < 0) reply_ = Connect(dir_ + "/reply");
        reply += "\n";
        if (reply_ < 0 || ::write(reply_, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
            std::fprintf(stderr, "guest: the reply to '%s' did not reach the guest\n", command.c_str());
    }

private:
    static int Connect(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) return -1;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // QEMU may not have made its socket yet, so the connect is tried 100 times, 50 ms apart,
        // about 5 s in all. A new socket is made for each try.
        for (int attempt = 0; attempt < 100; ++attempt) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return -1;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
            ::close(fd);
            ::usleep(50'000);
        }
        return -1;
    }

    // Escapes the text for a JSON string: info "a" becomes info \"a\". Control characters are
    // dropped, as JSON does not allow them raw. The cast keeps UTF-8 bytes, which a signed char
    // would make negative and so lose.
    static std::string Json(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
        return out;
    }

    bool Send(const std::string& line) {
        std::string l = line + "\n";
        return ::write(qmp_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    }

    // The next line that answers a command (events are passed over), or
    // empty after 60 s of silence.
    std::string Answer() {
        for (;;) {
            size_t end;
            while ((end = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                // What follows the line stays in buffer_ for the next call, since one read may
                // bring several lines or half of one.
                buffer_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.find("\"return\"") != std::string::npos || line.find("\"error\"") != std::string::npos)
                    return line;
            }
            pollfd p{qmp_, POLLIN, 0};
            char chunk[4096];
            // A timeout, a poll error, a read error and the end of the stream all end up as n <=
            // 0, and so as the empty answer.
            ssize_t n = ::poll(&p, 1, 60'000) == 1 ? ::read(qmp_, chunk, sizeof chunk) : -1;
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    std::string Ask(const std::string& command) {
        // QMP takes no other command until qmp_capabilities has been answered, so the first
        // request does that handshake. The greeting QEMU sends on connecting holds neither key
        // Answer looks for and is passed over.
        if (qmp_ < 0) {
            qmp_ = Connect(dir_ + "/qmp");
            if (qmp_ < 0 || !Send("{\"execute\": \"qmp_capabilities\"}") || Answer().empty())
                return "no monitor";
        }
        if (!Send("{\"execute\": \"human-monitor-command\", \"arguments\": {\"command-line\": \"" +
                  Json(command) + "\"}}"))
            return "no monitor";
        std::string answer = Answer();
        // The monitor command's text comes back as the JSON string, so an empty one means it had
        // nothing to say. Other answers go to the guest as the raw JSON line, in which line breaks
        // are escaped, so it stays one line.
        return answer == "{\"return\": \"\"}" ? "ok" : answer.empty() ? "no answer" : answer;
    }

    std::string dir_;
    int qmp_ = -1, reply_ = -1;
    std::string buffer_;
};

}  // namespace

// Whatever the folder held is deleted, so it must not be one with files to keep.
Guest::Guest(std::string work) : work_(std::move(work)) {
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
}

std::string Guest::Medium(const std::string& name, const testing_support::Bytes& bytes) {
    std::string path = work_ + "/" + name;
    testing_support::WriteFileBytes(path, bytes);
    return path;
}

// Run writes guest.sh and console.txt through this too, so a test's own file of either name would
// be overwritten.
std::string Guest::Text(const std::string& name, const std::string& text) {
    std::string path = work_ + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// The name is pasted into the script between quotes as it stands, so it must hold no quotes or
// other characters special to the shell.
void Guest::Case(const std::string& name, const std::string& shell) { cases_.emplace_back(name, shell); }

// Builds the script, boots it, answers monitor requests while reading, then parses what was read.
// The result tells whether the guest reached its end marker, not whether the cases succeeded;
// their statuses tell that.
bool Guest::Run() {
    std::ostringstream s;
    // The drivers (the guest cannot load modules on demand: the kernel's
    // helper looks in the initramfs), then the device nodes as Debian's udev leaves them:
    // group floppy, disk or cdrom, mode 660.
    s << "for m in floppy xhci_pci usb_storage sd_mod ata_piix sr_mod virtio_blk isofs msdos nls_cp437 nls_utf8 loop; do\n"
         "  modprobe $m || echo \"modprobe $m failed\"\n"
         "done\n";
    // Each device gets up to 300 waits of 0.1 s, about 30 s. One that stays away leaves a
    // @@missing line on the console, and the cases run all the same.
    for (const std::string& d : devices_) {
        s << "i=0; while [ ! -b " << d << " ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
          << "[ -b " << d << " ] || echo \"@@missing " << d << "\"\n";
    }
    // A pattern that matches nothing stays as literal text in the shell; the -b test skips it in
    // the loops, and chmod's complaint about it is dropped. In bootdisk the exit code is saved at
    // once, because cat and sed would replace it.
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
    // The order matters: udevd before the trigger, the bus before polkitd, polkitd before udisksd.
    // bus_name waits up to 10 s (100 times 0.1 s) for a name to come or go, so that a new polkitd
    // does not start while the old one still holds the name. The stack starts with the rule "no",
    // so desk is refused until a case changes it.
    if (diskService_) {
        s << "export SYSTEMD_IGNORE_CHROOT=1\n"
             "mkdir -p /run/udev /run/dbus /tmp/etc /tmp/desk /dev/pts\n"
             "mount -t devpts -o ptmxmode=666,mode=620 devpts /dev/pts\n"
             "/lib/systemd/systemd-udevd --daemon >/tmp/udevd.log 2>&1\n"
             "udevadm trigger --action=add && udevadm settle --timeout=60\n"
             "for f in passwd group shadow; do cp /etc/$f /tmp/etc/$f 2>/dev/null || : >/tmp/etc/$f;"
             " mount --bind /tmp/etc/$f /etc/$f; done\n"
             "echo 'desk:x:1500:1500:Desk:/tmp/desk:/bin/sh' >>/etc/passwd\n"
             "echo 'desk:x:1500:' >>/etc/group\n"
             // The password "secret".
             "echo 'desk:$6$desk$/CVOp2gu.et4iVbX2G4tdhlQsprxz/dI22dh0EZPbY2nqBamv/Jz3JJ9dad2l6MTVJHfHmkeCusNNDRSnisO20:19000:0:99999:7:::' >>/etc/shadow\n"
             "chown desk:desk /tmp/desk\n"
             "dbus-daemon --system --fork || echo 'the system bus did not start'\n"
             "mount -t tmpfs rules /etc/polkit-1/rules.d\n"
             "bus_name() {\n"
             "  i=0; while [ $i -lt 100 ]; do\n"
             "    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus"
             " org.freedesktop.DBus.NameHasOwner string:$1 2>/dev/null | grep -q \"boolean $2\" && return 0\n"
             "    sleep 0.1; i=$((i+1)); done\n"
             "  echo \"bus name $1 not $2\"\n"
             "}\n"
             "polkit_rule() {\n"
             "  [ -f /tmp/polkitd.pid ] && kill $(cat /tmp/polkitd.pid) && bus_name org.freedesktop.PolicyKit1 false\n"
             "  case $1 in yes) r=YES ;; self) r=AUTH_SELF_KEEP ;; *) r=NO ;; esac\n"
             "  echo \"polkit.addRule(function(action, subject) { if (action.id.indexOf('org.freedesktop.udisks2.') == 0"
             " && subject.user == 'desk') return polkit.Result.$r; });\" >/etc/polkit-1/rules.d/10-desk.rules\n"
             "  /usr/lib/polkit-1/polkitd --no-debug >>/tmp/polkitd.log 2>&1 &\n"
             "  echo $! >/tmp/polkitd.pid\n"
             "  bus_name org.freedesktop.PolicyKit1 true\n"
             "}\n"
             "udisks_start() {\n"
             "  /usr/libexec/udisks2/udisksd >>/tmp/udisksd.log 2>&1 &\n"
             "  echo $! >/tmp/udisksd.pid\n"
             "  bus_name org.freedesktop.UDisks2 true\n"
             "}\n"
             "udisks_stop() {\n"
             "  kill $(cat /tmp/udisksd.pid) && bus_name org.freedesktop.UDisks2 false\n"
             // Not started again on demand either.
             "  mount -t tmpfs none /usr/share/dbus-1/system-services\n"
             "  dbus-send --system --type=method_call --dest=org.freedesktop.DBus / org.freedesktop.DBus.ReloadConfig\n"
             "}\n"
             "as_desk() { runuser -u desk -- env -i PATH=/usr/bin:/bin HOME=/tmp/desk \"$@\"; }\n"
             "polkit_rule no\n"
             "udisks_start\n";
    }
    // Raw mode without echo keeps the terminal layer from altering the replies or sending them
    // back to the host.
    if (monitor_) {
        // The replies come back on the second serial port, kept open so
        // that none is lost.
        s << "exec 3</dev/ttyS1\n"
             "stty raw -echo <&3\n"
             "monitor() {\n"
             "  echo \"@@monitor $*\"\n"
             "  reply=$(timeout 60 head -n 1 <&3)\n"
             "  echo \"monitor: $* -> $reply\"\n"
             "}\n";
    }
    for (const auto& [name, shell] : cases_) {
        // The subshell keeps a case's exit, cd and variables from reaching the next case, and its
        // status is what $? gives the end marker. The line breaks around the shell text let it end
        // in a comment without swallowing the parenthesis.
        s << "echo '@@begin " << name << "'\n(\n" << shell << "\n) 2>&1\necho \"@@end " << name << " $?\"\n";
    }
    std::string script = Text("guest.sh", s.str());
    // The console is read as it comes, so that the guest's monitor
    // commands run while it waits for them.
    std::unique_ptr<MonitorLink> link;
    // A copy, because the socket paths belong to this run's link and must not stay in options_.
    std::string options = options_;
    if (monitor_) {
        link = std::make_unique<MonitorLink>();
        options += link->Options();
    }
    std::string errors = work_ + "/boot-stderr.txt";
    // The options are not quoted, so the shell splits them into words. The 200 s limit ends a hung
    // guest; its output then stops without the end marker and Run returns false.
    std::string command = "timeout 200 " + Quote(BOOT_GUEST) + " " + Quote(work_) + " " + Quote(script) + options +
                          " 2>" + Quote(errors);
    std::string out;
    if (FILE* boot = ::popen(command.c_str(), "r")) {
        char* line = nullptr;
        size_t size = 0;
        ssize_t n;
        while ((n = ::getline(&line, &size, boot)) > 0) {
            std::string l(line, static_cast<size_t>(n));
            if (link && l.rfind("@@monitor ", 0) == 0) {
                // The request starts at index 10 and the newline is cut: in "@@monitor stop" the
                // last character is at 13, and 13 - 9 gives the 4 characters of "stop". The line
                // itself goes into neither the case's output nor the console text.
                link->Run(l.substr(10, l.find_last_not_of("\n") - 9));
                continue;
            }
            out += l;
        }
        std::free(line);
        ::pclose(boot);
    }
    std::ifstream err(errors);
    console_ = out + std::string(std::istreambuf_iterator<char>(err), {});
    Text("console.txt", console_);  // kept for a look after the test
    // The markers are looked for in standard output alone; the boot's standard error is in
    // console_ but in no case.
    std::istringstream in(out);
    CaseResult* current = nullptr;
    bool ended = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("@@begin ", 0) == 0) {
            // A name used twice shares one entry: the outputs are joined and the later status
            // stays.
            current = &results_[line.substr(8)];
            current->ran = true;
        } else if (line.rfind("@@end ", 0) == 0 && current) {
            // The status is the last word, so a name may hold spaces: "@@end read only 3" gives 3.
            // A case cut off before this line keeps status -1 with ran true.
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

// An unknown name, or one whose case did not begin, gives a shared empty result with ran false and
// status -1, so a test can check it without a null case.
const CaseResult& Guest::Result(const std::string& name) const {
    static const CaseResult none;
    auto it = results_.find(name);
    return it == results_.end() ? none : it->second;
}

// The lines keep their prefix and their order; an empty prefix matches each line.
std::vector<std::string> LinesStartingWith(const std::string& out, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

}  // namespace device_tests
