// Drives that come and go while the dialog runs: WM_DEVICECHANGE on
// described machines that the test changes under the dialog.
#include "tests/app/app_fixture.h"

using namespace app_testing;
namespace afx = platform::afx;

namespace {

class DeviceChange : public AppTest {
protected:
    // The machine becomes `drives`, and the dialog hears that a device
    // arrived or was removed.
    void Becomes(CInstallDlg& dlg, const std::string& drives, WPARAM event) {
        Then([this, &dlg, drives, event] {
            drives_testing::UseMachine(dir, std::string(kVista) + drives);
            ::SendMessageA(dlg.GetSafeHwnd(), WM_DEVICECHANGE, event, 0);
        });
    }
    // What the dialog shows now, into `into`.
    void Look(CInstallDlg& dlg, std::vector<std::string>* into) {
        Then([&dlg, into] {
            afx::WindowState floppies = Control(dlg, IDC_FLOPPY_LIST);
            std::string entries;
            for (const std::string& e : floppies.entries) entries += "\"" + e + "\" ";
            into->push_back(entries + "sel " + std::to_string(floppies.selection) + " | " +
                            Control(dlg, IDC_STATUS_LINE).text + " | " + Enables(dlg));
        });
    }
};

TEST_F(DeviceChange, AtIdleTheListsTheStatusAndTheButtonsFollowAndTheSelectionStays) {
    Prepare(std::string(kVista) + kDriveA);
    drives_testing::WriteMedium(dir / "a.img", kUntouched);
    drives_testing::WriteMedium(dir / "b.img", kUntouched);
    CInstallDlg dlg;
    std::vector<std::string> seen;
    Look(dlg, &seen);
    Becomes(dlg, std::string(kDriveA) + kDriveB, DBT_DEVICEARRIVAL);
    Look(dlg, &seen);
    Script("select 1015 1");
    // A recorder comes: B: stays the floppy drive chosen.
    Becomes(dlg, std::string(kDriveA) + kDriveB + kRecorderD, DBT_DEVICEARRIVAL);
    Look(dlg, &seen);
    // A: goes: B: is first, and still chosen.
    Becomes(dlg, std::string(kDriveB) + kRecorderD, DBT_DEVICEREMOVECOMPLETE);
    Look(dlg, &seen);
    // Every drive goes: the texts of a machine without drives.
    Becomes(dlg, "", DBT_DEVICEREMOVECOMPLETE);
    Look(dlg, &seen);
    // Another kind of event changes nothing.
    Then([&] { drives_testing::UseMachine(dir, std::string(kVista) + kDriveA); });
    Then([&] { ::SendMessageA(dlg.GetSafeHwnd(), WM_DEVICECHANGE, 0x0007, 0); });
    Look(dlg, &seen);
    Becomes(dlg, kDriveA, DBT_DEVICEARRIVAL);
    Look(dlg, &seen);
    Run(dlg, "click 1004");
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "\"Drive A:\" sel 0 | Idle A | 1003+ 1005- 1004+ 1006- 1015+ 1016- 1023-",
                        "\"Drive A:\" \"Drive B:\" sel 0 | Idle A | 1003+ 1005- 1004+ 1006- 1015+ 1016- 1023-",
                        "\"Drive A:\" \"Drive B:\" sel 1 | Idle A | 1003+ 1005+ 1004+ 1006- 1015+ 1016+ 1023-",
                        "\"Drive B:\" sel 0 | Idle B | 1003+ 1005+ 1004+ 1006- 1015+ 1016+ 1023-",
                        "\"No floppy\" sel 0 | Nothing found | 1003- 1005- 1004+ 1006- 1015- 1016- 1023-",
                        "\"No floppy\" sel 0 | Nothing found | 1003- 1005- 1004+ 1006- 1015- 1016- 1023-",
                        "\"Drive A:\" sel 0 | Idle A | 1003+ 1005- 1004+ 1006- 1015+ 1016- 1023-",
                    }));
}

TEST_F(DeviceChange, DuringAJobTheListsStayAndTheJobWritesItsDrive) {
    Prepare(std::string(kVista) + kDriveA + kDriveB);
    drives_testing::WriteMedium(dir / "a.img", kUntouched);
    drives_testing::WriteMedium(dir / "b.img", kUntouched);
    Bytes image = ComposedImage();
    CInstallDlg dlg;
    std::vector<std::string> seen;
    drives_testing::DeviceRecorder devices;
    std::atomic<bool> changed{false};
    // The job waits at its second cylinder until the drives changed.
    devices.beforeWrite = [&](const drives_testing::DeviceEvent& e) {
        if (e.position / kCylinder == 1) WaitFor([&] { return changed.load(); });
    };
    Script("select 1015 1\nclick 1003\nanswer ok");
    Until([] { return jobRunning != 0; });
    Becomes(dlg, kDriveA, DBT_DEVICEREMOVECOMPLETE);
    Then([&] { changed = true; });
    Look(dlg, &seen);
    Script("wait idle");
    Look(dlg, &seen);
    std::vector<std::string> lines = Run(dlg, "click 1004");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].substr(0, seen[0].find(" |")), "\"Drive A:\" \"Drive B:\" sel 1") << "during the job";
    EXPECT_EQ(LinesOf(lines, "[box] Finished"), std::vector<std::string>{"[box] Finished | Done. Floppy B | ok -> ok"});
    ExpectMedium(dir / "b.img", 4, image);
}

}  // namespace
