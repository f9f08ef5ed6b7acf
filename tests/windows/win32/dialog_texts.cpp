// dialog-texts TITLE: the top-level window with this title as the Linux
// program's transcript shows a dialog: [title], [status] (control 1002),
// [list] for each combo box, [button] for each push button, [text] for any
// other static text, [banner] WxH for a static showing a bitmap, [at] ID X Y for the
// screen position of each push button's centre, [focus] ID for the control
// that has the focus ("dialog": the window itself, -1: neither). Exit code 1 when no such
// window exists.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Texts are read in their wide form, which Wine carries between processes
// whole, and shown in the ANSI code page as the program wrote them.
std::string Narrow(const std::wstring& wide) {
    int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text.data(), n, nullptr, nullptr);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string Text(HWND window) {
    int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return Narrow(text);
}

BOOL CALLBACK Control(HWND control, LPARAM) {
    char name[64] = "";
    GetClassNameA(control, name, sizeof name);
    const int id = GetDlgCtrlID(control);
    const LONG style = GetWindowLongA(control, GWL_STYLE);
    const bool visible = (style & WS_VISIBLE) != 0;
    std::string cls = name;
    for (char& c : cls) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (cls == "combobox") {
        int count = static_cast<int>(SendMessageW(control, CB_GETCOUNT, 0, 0));
        std::printf("[list] %d %d", id, count);
        for (int i = 0; i < count; ++i) {
            int length = static_cast<int>(SendMessageW(control, CB_GETLBTEXTLEN, i, 0));
            std::wstring entry(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
            if (length < 0 || SendMessageW(control, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry.data())) < 0)
                entry.clear();
            std::printf(" \"%s\"", Narrow(entry).c_str());
        }
        std::printf("\n");
    } else if (cls == "button" && (style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON) {
        std::printf("[button] %d %s \"%s\"\n", id, IsWindowEnabled(control) ? "enabled" : "disabled", Text(control).c_str());
        RECT r;
        if (GetWindowRect(control, &r)) std::printf("[at] %d %ld %ld\n", id, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    } else if (cls == "static" && (style & SS_TYPEMASK) == SS_BITMAP) {
        // The bitmap is the other process's; the control takes its size.
        RECT r{};
        bool shown = SendMessageA(control, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0 && GetClientRect(control, &r);
        if (shown) std::printf("[banner] %ldx%ld\n", r.right - r.left, r.bottom - r.top);
        else std::printf("[banner] none\n");
    } else if (cls == "static" && id == 1002) {
        std::printf("[status] %s\n", Text(control).c_str());
    } else if (cls == "static" && visible && !Text(control).empty()) {
        std::printf("[text] %s\n", Text(control).c_str());
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog-texts TITLE\n");
        return 2;
    }
    HWND window = FindWindowA(nullptr, argv[1]);
    if (!window) {
        std::fprintf(stderr, "dialog-texts: no window \"%s\"\n", argv[1]);
        return 1;
    }
    std::printf("[title] %s\n", Text(window).c_str());
    EnumChildWindows(window, &Control, 0);
    // The focus is its thread's; another process reads it from there.
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    std::string focus = "-1";
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui) && gui.hwndFocus) {
        if (gui.hwndFocus == window) focus = "dialog";
        else if (IsChild(window, gui.hwndFocus)) focus = std::to_string(GetDlgCtrlID(gui.hwndFocus));
    }
    std::printf("[focus] %s\n", focus.c_str());
    return 0;
}
