#include "res/dialog_template.h"

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kGroupBox = BS_GROUPBOX | kChild;
constexpr DWORD kPushButton = BS_PUSHBUTTON | WS_TABSTOP | kChild;
constexpr DWORD kDropDownList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | kChild;

// Ids, classes, template texts, styles and positions (x, y, width, height in
// dialog units). Controls without WS_VISIBLE are never shown. No button has
// BS_DEFPUSHBUTTON: the dialog has no default button.
const DialogItemResource mainDialogItems[] = {
    {IDC_STATUS_GROUP, "Button", "Installation Status", kGroupBox, 0, 7, 122, 236, 27},
    {IDC_PROGRESS_GROUP, "Button", "Installation Progress", kGroupBox, 0, 7, 90, 236, 27},
    {IDC_PROGRESS, "msctls_progress32", "Progress2", WS_BORDER | kChild, 0, 15, 100, 220, 10},
    {IDC_CREATE_FLOPPY, "Button", "Create &Floppy", kPushButton, 0, 168, 162, 67, 15},
    {IDC_CREATE_CD, "Button", "&Create CD-ROM", kPushButton, 0, 168, 194, 67, 15},
    {IDC_EXIT, "Button", "&Exit", kPushButton, 0, 92, 217, 65, 15},
    {IDC_STATIC, "Static", "", SS_WHITERECT | SS_SUNKEN | kChild, 0, 7, 7, 236, 73},
    {IDC_BANNER, "Static", "", SS_BITMAP | kChild, 0, 15, 15, 15, 13},
    {IDC_FLOPPY_GROUP, "Button", "Floppy", kGroupBox, 0, 7, 154, 236, 27},
    {IDC_CD_GROUP, "Button", "CD-ROM", kGroupBox, 0, 7, 186, 236, 27},
    {IDC_FLOPPY_LIST, "ComboBox", "", kDropDownList, 0, 15, 163, 142, 130},
    {IDC_CD_LIST, "ComboBox", "", kDropDownList, 0, 15, 195, 142, 130},
    {IDC_STATUS_LINE, "Static", "Velk image file not found in current directory.", SS_LEFT | WS_GROUP | kChild, 0,
     15, 134, 220, 10},
    {IDC_IMG, "Button", ".img", BS_PUSHBUTTON | WS_TABSTOP | WS_CHILD, 0, 200, 218, 35, 12},
    {IDC_ISO, "Button", ".iso", BS_PUSHBUTTON | WS_TABSTOP | WS_CHILD, 0, 15, 218, 35, 12},
    {IDC_MAKE_BOOTABLE, "Button", "Make &Bootable", BS_PUSHBUTTON | WS_TABSTOP | WS_CHILD, 0, 168, 194, 67, 15},
    {IDC_DISK_LIST, "ComboBox", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_CHILD, 0, 15, 195, 142, 130},
    {IDC_DISK_GROUP, "Button", "Hard Disks", BS_GROUPBOX | WS_CHILD, 0, 7, 186, 236, 27},
};

}  // namespace

// A pop-up with caption, system menu and modal frame, centred on the screen;
// the title is set at run time.
const DialogResource mainDialogResource = {
    IDD_BOOTDISK_DIALOG,
    DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0,
    0, 0, 250, 239,
    "",
    "MS Sans Serif",
    8,
    mainDialogItems,
    sizeof(mainDialogItems) / sizeof(mainDialogItems[0]),
};

void RegisterBootdiskResources() {
    platform::afx::RegisterProgramResources({&mainDialogResource}, IDR_MAINFRAME, ApplicationIconXpm());
}
