// bootdisk-tool: the command-line companion of the boot media program.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/win32/time.h"
#include "tools/command.h"

namespace {

// The commands in the order help shows them, whatever order the linker put
// their registrations in; any command not named here follows by name.
std::vector<tool::Command> InHelpOrder() {
    static const char* const kOrder[] = {"pack", "list", "get", "floppy", "iso", "drives", "write", "verify", "burn"};
    auto rank = [](const tool::Command& command) {
        // The position in kOrder is the rank: "pack" is 0 and "burn" is 8. A name that is not
        // there gets 9, the array's size, and so sorts behind them all.
        size_t at = 0;
        while (at < std::size(kOrder) && std::strcmp(kOrder[at], command.name) != 0) ++at;
        return at;
    };
    std::vector<tool::Command> commands = tool::Commands();
    std::sort(commands.begin(), commands.end(), [&](const tool::Command& a, const tool::Command& b) {
        size_t ra = rank(a), rb = rank(b);
        // Names decide only between equal ranks, which keeps the order of unlisted commands the
        // same from run to run.
        return ra != rb ? ra < rb : std::strcmp(a.name, b.name) < 0;
    });
    return commands;
}

// The tool's help: one line per command, its usage and what it does, and
// the exit codes.
void PrintHelp(std::FILE* out) {
    const std::vector<tool::Command> commands = InHelpOrder();
    // A call too long for the column has its line to itself.
    constexpr size_t kColumn = 42;
    // The column is as wide as the longest call that fits in 42 characters, so short calls do not
    // leave a wide gap. The 1 added below is the space between name and usage.
    size_t width = 0;
    for (const auto& command : commands) {
        size_t call = std::strlen(command.name) + 1 + std::strlen(command.usage);
        if (call <= kColumn) width = std::max(width, call);
    }
    std::fprintf(out, "usage: bootdisk-tool COMMAND ARGUMENTS, the commands:\n");
    for (const auto& command : commands) {
        std::string call = std::string(command.name) + " " + command.usage;
        // Whatever is longer than `width` is also longer than kColumn, since shorter calls were
        // counted in it. The empty string padded to `width` puts the description under the others.
        if (call.size() > width) std::fprintf(out, "  %s\n  %-*s  %s\n", call.c_str(), static_cast<int>(width), "", command.what);
        else std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), call.c_str(), command.what);
    }
    std::fprintf(out, "bootdisk-tool COMMAND --help (or help COMMAND) shows a command's options;\n"
                      "-v shows the composer's or builder's trace on standard error;\n"
                      "SOURCE_DATE_EPOCH (seconds since 1970) fixes the images' time stamps.\n"
                      "bootdisk-tool --version shows the version.\n"
                      "exit status:\n"
                      "    0      done\n"
                      "    1      refused or failed (one line on standard error says why)\n"
                      "    2      usage error: the command line is wrong\n"
                      "    128+N  stopped by signal N: 130 SIGINT, 143 SIGTERM, 129 SIGHUP, 141 SIGPIPE\n");
}

// Matches the whole name, with no abbreviations; null means that there is no such command.
const tool::Command* Find(const std::string& name) {
    for (const auto& command : tool::Commands())
        if (name == command.name) return &command;
    return nullptr;
}

}  // namespace

// Handles the version and help forms first, then finds the command, parses its arguments and runs
// it. The command's own result becomes the exit status.
int main(int argc, char** argv) {
    // No status thread to yield to: the archive's waits are skipped.
    platform::DefaultClock().SetScale(0);
    tool::Args args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("bootdisk-tool %s\n", BOOTDISK_VERSION);
        return 0;
    }
    if (args.empty()) {
        // Help that nobody asked for goes to standard error with a usage error, so a script that
        // reads standard output does not take it for a result.
        PrintHelp(stderr);
        return tool::kUsageError;
    }
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        if (args.size() == 1) {
            PrintHelp(stdout);
            return tool::kDone;
        }
        // More than one name after help gives null as well, and the message below tells the two
        // cases apart by the argument count.
        const tool::Command* command = args.size() == 2 ? Find(args[1]) : nullptr;
        if (command == nullptr)
            return tool::UsageError(args.size() == 2 ? "unknown command '" + args[1] + "' (try bootdisk-tool help)"
                                                     : "usage: bootdisk-tool help [COMMAND]");
        tool::PrintCommandHelp(*command, stdout);
        // Output is buffered, so a full disk may show only at the flush; without this check the
        // tool would report success for help that was never written.
        return std::fflush(stdout) == 0 ? tool::kDone : tool::Error("cannot write to standard output");
    }
    const tool::Command* command = Find(args[0]);
    if (command == nullptr) return tool::UsageError("unknown command '" + args[0] + "' (try bootdisk-tool help)");
    args.erase(args.begin());
    // Asked before parsing, so that --help works even when the command's required arguments are
    // missing.
    if (tool::AsksForHelp(args)) {
        tool::PrintCommandHelp(*command, stdout);
        return std::fflush(stdout) == 0 ? tool::kDone : tool::Error("cannot write to standard output");
    }
    tool::Given given;
    if (!tool::ParseArguments(*command, args, &given)) return tool::kUsageError;
    return command->run(given);
}
