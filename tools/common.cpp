// What every command shares: the command table, errors, opening an archive,
// options, the source date and the captured trace. The file helpers are each
// host's (linux/files.cpp, windows/files.cpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "archive/archive.h"
#include "platform/support/trace.h"
#include "platform/win32/time.h"
#include "tools/command.h"

namespace tool {
namespace {

// Collects the commands as they register and turns a command line into the options and operands a
// command's function receives. The table is a static inside a function, so it exists at the first
// registration, whatever order the globals of different sources are constructed in. Wrong usage
// and failed openings end in one error line, whose return value doubles as the exit code. For
// commands that make images, a clock fixed at one instant and a trace sink can be installed; both
// are set for the whole process, so the objects behind them must outlive their use.
std::vector<Command>& Table() {
    static std::vector<Command> table;
    return table;
}

}  // namespace

// Runs before main. The language fixes no order between source files, so the table's order is not
// one to rely on.
Registration::Registration(Command command) { Table().push_back(std::move(command)); }

const std::vector<Command>& Commands() { return Table(); }

std::string Thousands(int64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: "1234" has three left at
        // the 2 and gives "1,234". The test for '-' keeps -123456 from becoming "-,123,456".
        if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

int Error(const std::string& message) {
    std::fprintf(stderr, "bootdisk-tool: %s\n", message.c_str());
    return 1;
}

void* OpenArchiveOrReport(const std::string& path, bool named) {
    // Drops a status left by earlier archive calls, so the one read below belongs to this opening.
    TakeArchiveStatus();
    HANDLE handle = OpenArchive(path.c_str(), 1);
    int32_t status = TakeArchiveStatus();
    if (status == ArchiveOk) return handle;
    std::error_code error;
    // The hint about -a appears only when the default file is surely absent. If the existence
    // check itself fails, the general message is used instead.
    if (!named && status == ArchiveOpenFailed && !std::filesystem::exists(path, error) && !error)
        Error(path + ": there is none in the current folder; -a names the archive to read");
    else
        Error(path + ": " + ArchiveOpenFailureText(status, ArchiveOpenError(), path.c_str()));
    return INVALID_HANDLE_VALUE;
}

bool Given::Has(const std::string& option) const {
    for (const auto& [name, value] : options_)
        if (name == option) return true;
    return false;
}

// The last value given wins. A flag is stored with an empty value, so for a flag that was given
// this returns "" and not `otherwise`; Has is the test for flags.
std::string Given::Value(const std::string& option, const std::string& otherwise) const {
    std::string value = otherwise;
    for (const auto& [name, v] : options_)
        if (name == option) value = v;
    return value;
}

std::vector<std::string> Given::Values(const std::string& option) const {
    std::vector<std::string> values;
    for (const auto& [name, value] : options_)
        if (name == option) values.push_back(value);
    return values;
}

int UsageError(const std::string& message) {
    Error(message);
    return kUsageError;
}

// Looks at the words without knowing which are option values, so "-o --help" asks for help too.
bool AsksForHelp(const Args& args) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == "-h" || arg == "--help") return true;
    }
    return false;
}

namespace {

std::string UsageLine(const Command& command) {
    return std::string("usage: bootdisk-tool ") + command.name + " " + command.usage;
}

}  // namespace

// Stays outside the unnamed namespace because Given names tool::Parser as its friend; a class of
// that name inside would be another one, without access.
class Parser {
public:
    // Stops at the first fault, so on false `given` may be partly filled. UsageError returns 2,
    // and comparing it with 0 prints the line and yields false in one expression.
    static bool Parse(const Command& command, const Args& args, Given* given) {
        const std::string more = std::string(" (bootdisk-tool ") + command.name + " --help shows its options)";
        bool operandsOnly = false;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (!operandsOnly && arg == "--") {
                operandsOnly = true;
                continue;
            }
            // A lone "-" and an empty argument count as operands, as does everything after the
            // first "--".
            if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
                given->operands_.push_back(arg);
                continue;
            }
            const Option* option = nullptr;
            for (const Option& o : command.options)
                if (arg == o.name) option = &o;
            if (option == nullptr) return UsageError("unknown option " + arg + more) == 0;
            if (!option->repeated && given->Has(arg)) return UsageError(arg + " given twice") == 0;
            std::string value;
            if (option->value) {
                // The next argument is the value even if it starts with "-"; only a missing or
                // empty one is refused.
                if (i + 1 >= args.size() || args[i + 1].empty())
                    return UsageError(arg + " needs " + Kind(option->value)) == 0;
                value = args[++i];
            }
            given->options_.emplace_back(arg, value);
        }
        // Checked after the loop, so options may come in any order. A needed option must have a
        // value name, since o.value is appended to the message.
        for (const Option& o : command.options)
            if (o.needed && !given->Has(o.name))
                return UsageError(std::string(o.name) + " " + o.value + " is needed: " + UsageLine(command)) == 0;
        const size_t n = given->operands_.size();
        if (n < command.fewest || n > command.most) {
            // With most = 1 and operands a and b, index 1 names b, the first one too many.
            const std::string extra = n > command.most ? "'" + given->operands_[command.most] + "' is one argument too many: "
                                                       : std::string("an argument is missing: ");
            return UsageError(extra + UsageLine(command)) == 0;
        }
        return true;
    }

private:
    // What the value is, as the line says it.
    static std::string Kind(const std::string& value) {
        // An option whose value is neither a file, a folder "DIR" nor a number "N" needs its own
        // case here.
        if (value == "N") return "a number";
        if (value == "DIR") return "a folder name";
        return "a file name";
    }
};

bool ParseArguments(const Command& command, const Args& args, Given* given) {
    return Parser::Parse(command, args, given);
}

void PrintCommandHelp(const Command& command, std::FILE* out) {
    std::string what = command.what;
    if (!what.empty() && what[0] >= 'a' && what[0] <= 'z') what[0] = static_cast<char>(what[0] - 'a' + 'A');
    std::fprintf(out, "%s\n%s.\n", UsageLine(command).c_str(), what.c_str());
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string& line : command.operands) {
        // Two spaces part the name from its text: "ID  the entry's number" becomes two columns. A
        // line without them is all name.
        const size_t gap = line.find("  ");
        rows.emplace_back(line.substr(0, gap), gap == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', gap)));
    }
    const size_t operandRows = rows.size();
    for (const Option& o : command.options)
        rows.emplace_back(std::string(o.name) + (o.value ? std::string(" ") + o.value : ""), o.what);
    rows.emplace_back("-h, --help", "shows this help");
    size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i == 0 && operandRows > 0) std::fprintf(out, "arguments:\n");
        // The help row is added last in any case, so a row with this index exists and the heading
        // is printed even for a command without options.
        if (i == operandRows) std::fprintf(out, "options:\n");
        std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), rows[i].first.c_str(), rows[i].second.c_str());
    }
}

namespace {

// A clock that stands still at one instant; its waits are the real clock's
// (a drive's pace keeps its time).
class FixedClock : public platform::Clock {
public:
    explicit FixedClock(int64_t milliseconds) : now_(milliseconds) {}
    void Sleep(DWORD milliseconds) override { platform::DefaultClock().Sleep(milliseconds); }
    int64_t NowMilliseconds() override { return now_; }

private:
    int64_t now_;
};

// The instants both images can carry: FAT dates run from 1980 to 2107.
constexpr int64_t kFirstStamp = 315532800;   // 1980-01-01 00:00:00 UTC
constexpr int64_t kLastStamp = 4354819199;   // 2107-12-31 23:59:59 UTC

}  // namespace

std::string UseSourceDateEpoch() {
    const char* given = std::getenv("SOURCE_DATE_EPOCH");
    if (given == nullptr) return "";
    const std::string text = given;
    int64_t seconds = 0;
    bool digits = !text.empty();
    for (char c : text) {
        // Adding stops once the value is past the limit, so a long string of digits cannot
        // overflow: twenty nines stay at 9999999999, which the range test refuses. A variable set
        // to nothing is refused too, unlike one not set.
        if (c < '0' || c > '9') digits = false;
        else if (seconds <= kLastStamp) seconds = seconds * 10 + (c - '0');
    }
    if (!digits || seconds < kFirstStamp || seconds > kLastStamp)
        return "SOURCE_DATE_EPOCH is '" + text + "', not a time in seconds since 1970 between " +
               std::to_string(kFirstStamp) + " (1980) and " + std::to_string(kLastStamp) + " (2107)";
    StopClockAt(seconds * 1000);
    return "";
}

void StopClockAt(int64_t milliseconds) {
    // Static because the installed clock is used through its address after this returns. A later
    // call changes the same object.
    static FixedClock clock(0);
    clock = FixedClock(milliseconds);
    platform::SetClock(&clock);
}

TraceCapture::TraceCapture(bool keep) : keep_(keep) { SetTraceSink(&TraceCapture::Take, this); }

// Static, since the sink is a plain function; the object comes back through the pointer given to
// SetTraceSink.
void TraceCapture::Take(const char* text, void* capture) {
    auto* self = static_cast<TraceCapture*>(capture);
    if (self->keep_) self->kept_ += text;
}

// Only the first call acts. It detaches the sink before printing, then goes line by line; a last
// line without a newline is printed as it is.
void TraceCapture::Release(bool succeeded) {
    if (!taking_) return;
    SetTraceSink(nullptr, nullptr);
    taking_ = false;
    for (size_t at = 0; at < kept_.size();) {
        size_t end = kept_.find('\n', at);
        end = end == std::string::npos ? kept_.size() : end + 1;
        const std::string line = kept_.substr(at, end - at);
        if (succeeded || line != "done\n") std::fputs(line.c_str(), stderr);
        at = end;
    }
    kept_.clear();
}

TraceCapture::~TraceCapture() {
    // Lines never released are dropped.
    kept_.clear();
    // Detaches the sink if Release was never called; otherwise trace lines would reach a destroyed
    // object.
    Release(false);
}

}  // namespace tool
