// The recorders of this machine as it is, from the answers of libburn's drive
// scan: writers kept with their letters, readers dropped.
#include <gtest/gtest.h>

#include "platform/com/recording.h"

namespace com = platform::com;
namespace machine = platform::machine;

namespace {

std::string Listed(const std::vector<machine::Recorder>& recorders) {
    std::string out;
    for (const machine::Recorder& r : recorders) out += std::string(1, r.letter ? r.letter : '-') + "=" + r.address + " ";
    return out;
}

TEST(RecorderScan, KeepsTheDrivesThatWriteCdrMediaInAddressOrderWithFreeLetters) {
    machine::Machine plain, withE;
    withE.removable.push_back({'E', "/dev/sdb"});
    struct Case {
        std::vector<com::ScannedDrive> drives;
        const machine::Machine* machine;
        std::string recorders;
    } const cases[] = {
        {{{"/dev/sr0", true}}, &plain, "D=/dev/sr0 "},
        {{{"/dev/sr0", false}}, &plain, ""},  // a reader records nothing
        {{{"/dev/sr1", true}, {"/dev/sr0", false}, {"/dev/sr2", true}}, &plain, "D=/dev/sr1 E=/dev/sr2 "},
        {{{"/dev/sr2", true}, {"/dev/sr1", true}}, &withE, "D=/dev/sr1 F=/dev/sr2 "},
        {{}, &plain, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Listed(com::RecordersOfScan(c.drives, *c.machine)), c.recorders);
}

}  // namespace
