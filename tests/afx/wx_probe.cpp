// The test dialog in the real window: prints where the window and every
// control are, saves screenshots of the window and of an owned message box,
// makes calls from a worker thread while the box is open, then shows a
// hidden control.
//   afx_wx_probe OUT_DIR
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/afx/layer.h"
#include "tests/afx/test_dialog.h"

namespace afx = platform::afx;

namespace {

// A 200 x 60 banner: red rising to the right, green rising downwards.
HBITMAP MakeBanner() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 200;
    // Negative height makes the rows top-down, so y = 0 below is the top edge.
    info.bmiHeader.biHeight = -60;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    std::string bits(200 * 3 * 60, '\0');
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            // Rows are 600 bytes, a multiple of 4, hence unpadded. Pixel (10, 5) starts at 3030
            // and gets blue 0x40, green 20, red 10; the largest values, 236 and 199, still fit a
            // byte.
            size_t at = static_cast<size_t>(y * 600 + x * 3);
            bits[at] = static_cast<char>(0x40);
            bits[at + 1] = static_cast<char>(y * 4);
            bits[at + 2] = static_cast<char>(x);
        }
    return CreateDIBitmap(GetDC(nullptr), &info.bmiHeader, CBM_INIT, bits.data(), &info, DIB_RGB_COLORS);
}

void Shot(const std::string& path) {
    // Captures the whole screen, so the screen rectangles printed by the probe index straight into
    // the picture. A failed capture is reported in the output but does not stop the run.
    int rc = std::system(("import -window root '" + path + "'").c_str());
    std::printf("shot %s %d\n", path.c_str(), rc);
}

void WaitOnWindows(int milliseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Pumping instead of sleeping lets the windows go on painting and handling messages during the
    // wait.
    afx::PumpUntil([&] { return std::chrono::steady_clock::now() >= end; });
}

}  // namespace

// Exit codes: 2 for a wrong argument count, 3 without a display, 4 on the time limit, 0 at the
// end. Script steps are queued first and run inside DoModal, so the locals they capture by
// reference outlive them.
int main(int argc, char* argv[]) {
    if (argc != 2) return 2;
    // Line buffering gets each finished line out even into a pipe; _Exit below need not flush what
    // is still buffered.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // However the window system behaves, the probe never outlives a minute.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::fprintf(stderr, "afx_wx_probe: gave up after 60 s\n");
        std::_Exit(4);
    }).detach();
    std::string out = argv[1];
    RegisterBootdiskResources();
    if (!afx::UseBackend(afx::Backend::Wx)) {
        std::printf("no display\n");
        return 3;
    }
    CTestDlg dlg;
    dlg.banner = MakeBanner();
    // The box is modal, so the floppy handler does not return until the script answers it.
    dlg.onFloppy = [](CTestDlg& d) { d.MessageBox("The floppy is being written.", "Busy", MB_OK | MB_ICONINFORMATION); };
    const std::thread::id dialogThread = std::this_thread::get_id();
    std::thread::id probeThread;

    afx::AppendScript("wait 700");
    afx::AppendScriptAction([&] {
        // Four horizontal and eight vertical dialog units make one base unit each way, so right
        // and bottom become the base units themselves, such as 6 and 13.
        RECT base{0, 0, 4, 8};
        MapDialogRect(dlg, &base);
        std::printf("base %ld %ld\n", static_cast<long>(base.right), static_cast<long>(base.bottom));
        RECT r;
        afx::ScreenRect(dlg, &r);
        std::printf("dialog %ld %ld %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
                    static_cast<long>(r.right), static_cast<long>(r.bottom));
        for (HWND item : afx::DialogItems(dlg)) {
            afx::WindowState s;
            afx::Inspect(item, &s);
            afx::ScreenRect(item, &r);
            // Screen pixels come before the word du, the template's dialog units after it.
            std::printf("control %d %s %d %s %ld %ld %ld %ld du %ld %ld %ld %ld\n", s.id, s.windowClass.c_str(),
                        s.visible ? 1 : 0, s.enabled ? "enabled" : "disabled", static_cast<long>(r.left),
                        static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom),
                        static_cast<long>(s.rect.left), static_cast<long>(s.rect.top),
                        static_cast<long>(s.rect.right), static_cast<long>(s.rect.bottom));
        }
        std::fflush(stdout);
        Shot(out + "/window.png");
    });
    afx::AppendScript("click 1003");
    afx::AppendScriptAction(
        [&] {
            // Gives the box time to appear and paint before the capture.
            WaitOnWindows(500);
            Shot(out + "/box.png");
            bool done = false;
            std::thread worker([&] {
                dlg.SendMessage(WM_TEST_PROBE, 1, 0);
                dlg.statusLine.SetWindowText("From the worker.");
                dlg.progressBar.SetPos(60);
                done = true;
            });
            // The worker's SendMessage needs this thread to handle it, so joining at once would
            // leave both waiting for each other. The join comes after the pump has seen the worker
            // finish.
            afx::PumpUntil([&] { return done; });
            worker.join();
            probeThread = dlg.probeThread;
        },
        /*insideBox=*/true);
    afx::AppendScript("answer ok");
    afx::AppendScriptAction([&] {
        CString status;
        // Read from the control, since the worker changed its text and not the statusText member.
        dlg.statusLine.GetWindowText(status);
        std::printf("status %s\n", status.GetString());
        std::printf("probe thread %s\n", probeThread == dialogThread ? "dialog" : "other");
        WaitOnWindows(300);
        Shot(out + "/after.png");
        // A control of the template that was hidden until now.
        dlg.GetDlgItem(1019)->ShowWindow(SW_SHOW);
        // Lets the newly shown button paint before the last capture.
        WaitOnWindows(300);
        Shot(out + "/revealed.png");
    });
    // No exit hook is set, so this click ends the dialog with 0 and DoModal returns.
    afx::AppendScript("click 1004");
    INT_PTR result = dlg.DoModal();
    std::printf("result %d\n", static_cast<int>(result));
    std::printf("calls");
    for (const std::string& c : dlg.calls) std::printf(" [%s]", c.c_str());
    std::printf("\n");
    return 0;
}
