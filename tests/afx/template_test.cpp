// Template 101 as the window model builds it.
#include <gtest/gtest.h>

#include <set>

#include "platform/afx/afxwin.h"
#include "platform/afx/layer.h"
#include "res/dialog_template.h"

namespace {

// The program's templates, registered as the program does at start-up.
class Template101 : public ::testing::Test {
protected:
    void SetUp() override { RegisterBootdiskResources(); }
};

TEST_F(Template101, FrameAndFont) {
    const DialogResource* t = FindDialogResource(IDD_BOOTDISK_DIALOG);
    ASSERT_EQ(t, &mainDialogResource);
    EXPECT_EQ(t->cx, 250);
    EXPECT_EQ(t->cy, 239);
    EXPECT_EQ(t->style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
              WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    EXPECT_STREQ(t->caption, "");
    EXPECT_STREQ(t->faceName, "MS Sans Serif");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_EQ(FindDialogResource(102), nullptr);
}

// Identifiers are unique apart from the unnamed static, no push button is
// the default one, and exactly the removable-drive controls and the two
// file buttons are hidden.
TEST_F(Template101, IdsVisibilityAndNoDefaultButton) {
    const DialogResource& t = mainDialogResource;
    ASSERT_EQ(t.itemCount, 18u);
    std::set<int> ids, hidden;
    for (size_t i = 0; i < t.itemCount; ++i) {
        const DialogItemResource& item = t.items[i];
        if (item.id != IDC_STATIC) {
            EXPECT_TRUE(ids.insert(item.id).second) << item.id;
        }
        if (!(item.style & WS_VISIBLE)) hidden.insert(item.id);
        EXPECT_TRUE(item.style & WS_CHILD) << item.id;
        if (std::string(item.windowClass) == "Button") {
            EXPECT_NE(item.style & BS_TYPEMASK, BS_DEFPUSHBUTTON) << item.id;
        }
    }
    EXPECT_EQ(hidden, (std::set<int>{IDC_IMG, IDC_ISO, IDC_MAKE_BOOTABLE, IDC_DISK_LIST, IDC_DISK_GROUP}));
}

// The modeless dialog's controls come out in template order, which is the
// tab order, with the first visible enabled tab stop focused.
TEST_F(Template101, ModelKeepsOrderPositionsAndFocus) {
    platform::afx::UseBackend(platform::afx::Backend::Headless);
    platform::afx::EnableTranscript(false);
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_BOOTDISK_DIALOG));
    std::vector<HWND> items = platform::afx::DialogItems(dlg);
    ASSERT_EQ(items.size(), mainDialogResource.itemCount);
    for (size_t i = 0; i < items.size(); ++i) {
        const DialogItemResource& item = mainDialogResource.items[i];
        platform::afx::WindowState s;
        ASSERT_TRUE(platform::afx::Inspect(items[i], &s));
        EXPECT_EQ(s.id, item.id);
        EXPECT_EQ(s.rect.left, item.x);
        EXPECT_EQ(s.rect.bottom - s.rect.top, item.cy);
        EXPECT_EQ(s.visible, (item.style & WS_VISIBLE) != 0);
        EXPECT_EQ(s.focused, item.id == IDC_CREATE_FLOPPY) << item.id;
    }
    platform::afx::WindowState status;
    ASSERT_TRUE(platform::afx::InspectDlgItem(dlg, IDC_STATUS_LINE, &status));
    EXPECT_EQ(status.text, "Velk image file not found in current directory.");
    RECT r{15, 134, 235, 144};
    ASSERT_TRUE(MapDialogRect(dlg, &r));
    EXPECT_EQ(r.left, 23);  // 15 * 6 / 4 = 22.5, rounded as the dialog manager does
    EXPECT_EQ(r.top, 218);  // 134 * 13 / 8 = 217.75
    dlg.DestroyWindow();
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
    EXPECT_FALSE(IsWindow(items[0]));
    platform::afx::EnableTranscript(true);
}

}  // namespace
