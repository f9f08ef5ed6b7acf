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
        size_t at = 0;
        while (at < std::size(kOrder) && std::strcmp(kOrder[at], command.name) != 0) ++at;
        return at;
    };
    std::vector<tool::Command> commands = tool::Commands();
    std::sort(commands.begin(), commands.end(), [&](const tool::Command& a, const tool::Command& b) {
        size_t ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : std::strcmp(a.name, b.name) < 0;
    });
    return commands;
}

}  // namespace

int main(int argc, char** argv) {
    // No status thread to yield to: the archive's waits are skipped.
    platform::DefaultClock().SetScale(0);
    tool::Args args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("bootdisk-tool %s\n", BOOTDISK_VERSION);
        return 0;
    }
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        // One line per command: its usage, then what it does.
        std::FILE* out = args.empty() ? stderr : stdout;
        const std::vector<tool::Command> commands = InHelpOrder();
        // A call too long for the column has its line to itself.
        constexpr size_t kColumn = 42;
        size_t width = 0;
        for (const auto& command : commands) {
            size_t call = std::strlen(command.name) + 1 + std::strlen(command.usage);
            if (call <= kColumn) width = std::max(width, call);
        }
        std::fprintf(out, "usage: bootdisk-tool COMMAND ARGUMENTS, the commands:\n");
        for (const auto& command : commands) {
            std::string call = std::string(command.name) + " " + command.usage;
            if (call.size() > width) std::fprintf(out, "  %s\n  %-*s  %s\n", call.c_str(), static_cast<int>(width), "", command.what);
            else std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), call.c_str(), command.what);
        }
        std::fprintf(out, "-v shows the composer's or builder's trace on standard error;\n"
                          "SOURCE_DATE_EPOCH (seconds since 1970) fixes the images' time stamps.\n"
                          "bootdisk-tool --version shows the version.\n");
        return args.empty() ? 2 : 0;
    }
    for (const auto& command : tool::Commands()) {
        if (args[0] == command.name) {
            args.erase(args.begin());
            return command.run(args);
        }
    }
    return tool::Error("unknown command '" + args[0] + "' (try bootdisk-tool help)");
}
