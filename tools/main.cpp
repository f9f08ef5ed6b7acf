// bootdisk-tool: the command-line companion of the boot media program.
#include <cstdio>
#include <cstring>

#include "platform/win32/time.h"
#include "tools/command.h"

int main(int argc, char** argv) {
    // No status thread to yield to: the archive's waits are skipped.
    platform::DefaultClock().SetScale(0);
    tool::Args args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        std::FILE* out = args.empty() ? stderr : stdout;
        std::fprintf(out, "usage:\n");
        for (const auto& command : tool::Commands())
            std::fprintf(out, "  bootdisk-tool %s %s\n", command.name, command.usage);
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
