// The wx backend: real windows (wxWidgets 3.2, GTK 3) built from the
// templates in dialog units, mirroring the window model; user input goes
// back into the model as the dialog manager's messages.
#include <dlfcn.h>

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/statbmp.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unordered_map>

// wx defines TRUE and FALSE as macros; the layer has them as constants.
#undef TRUE
#undef FALSE

#include "platform/afx/linux/model.h"
#include "platform/win32/nls.h"

namespace platform::afx {
namespace {

class LayerApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void LogAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
               const wxString& message) {
    std::fprintf(stderr, "wx assertion failed: %s:%d: %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(function.utf8_str()), static_cast<const char*>(condition.utf8_str()),
                 static_cast<const char*>(message.utf8_str()));
}

// Compact, classic proportions: no rounded corners, thin paddings, a
// progress bar that fills its rectangle.
const char kStyleSheet[] =
    "button { padding: 0 4px; min-height: 0; min-width: 0; border-radius: 0; }\n"
    "combobox button, combobox box { padding-top: 0; padding-bottom: 0; min-height: 0; border-radius: 0; }\n"
    "progressbar.horizontal trough { min-height: 12px; border-radius: 0; border: 1px solid #808080; padding: 1px;"
    " background-color: #ffffff; background-image: none; }\n"
    "progressbar.horizontal progress { min-height: 12px; border-radius: 0; border: none;"
    " background-color: #000080; background-image: none; }\n"
    "frame > border { border-radius: 0; }\n"
    "* { transition: none; }\n";

// The GTK calls for a style sheet, found in the toolkit wx has loaded.
void ApplyStyleSheet() {
    using NewProvider = void* (*)();
    using LoadData = int (*)(void*, const char*, long, void**);
    using DefaultScreen = void* (*)();
    using AddProvider = void (*)(void*, void*, unsigned);
    auto newProvider = reinterpret_cast<NewProvider>(dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
    auto loadData = reinterpret_cast<LoadData>(dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
    auto defaultScreen = reinterpret_cast<DefaultScreen>(dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
    auto addProvider = reinterpret_cast<AddProvider>(dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider_for_screen"));
    if (!newProvider || !loadData || !defaultScreen || !addProvider) return;
    void* provider = newProvider();
    void* error = nullptr;
    if (!loadData(provider, kStyleSheet, -1, &error)) return;
    constexpr unsigned kPriorityApplication = 600;
    if (void* screen = defaultScreen()) addProvider(screen, provider, kPriorityApplication);
}

// Whether the display has a seat with a keyboard or a pointer: a Wayland
// compositor may offer none, and GTK's windows fail on such a display.
bool DisplayHasInput() {
    using DefaultDisplay = void* (*)();
    using DefaultSeat = void* (*)(void*);
    using Capabilities = unsigned (*)(void*);
    auto defaultDisplay = reinterpret_cast<DefaultDisplay>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    auto defaultSeat = reinterpret_cast<DefaultSeat>(dlsym(RTLD_DEFAULT, "gdk_display_get_default_seat"));
    auto capabilities = reinterpret_cast<Capabilities>(dlsym(RTLD_DEFAULT, "gdk_seat_get_capabilities"));
    if (!defaultDisplay || !defaultSeat || !capabilities) return true;  // an older toolkit: not asked
    void* display = defaultDisplay();
    void* seat = display ? defaultSeat(display) : nullptr;
    constexpr unsigned kPointer = 1u << 0, kKeyboard = 1u << 3;
    return seat && (capabilities(seat) & (kPointer | kKeyboard)) != 0;
}

// Every text the windows show passes here: the program's texts are in the
// machine's ANSI code page.
wxString Text(const std::string& s) {
    if (s.empty()) return wxString();
    int size = static_cast<int>(std::min<size_t>(s.size(), INT32_MAX / 2));
    // A byte is at most one character, and that at most two UTF-16 units.
    std::u16string wide(2 * static_cast<size_t>(size), u'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), size, wide.data(), 2 * size);
    if (n <= 0) return wxString(s.c_str(), wxConvISO8859_1);
    wide.resize(static_cast<size_t>(n));
    return wxString(reinterpret_cast<const char*>(wide.data()), wxMBConvUTF16LE(), wide.size() * sizeof(char16_t));
}

// A window in a group of its own takes input while a modal dialog of
// another group holds the pointer and the keyboard.
void OwnWindowGroup(wxTopLevelWindow& window) {
    using NewGroup = void* (*)();
    using AddWindow = void (*)(void*, void*);
    auto newGroup = reinterpret_cast<NewGroup>(dlsym(RTLD_DEFAULT, "gtk_window_group_new"));
    auto addWindow = reinterpret_cast<AddWindow>(dlsym(RTLD_DEFAULT, "gtk_window_group_add_window"));
    if (newGroup && addWindow && window.GetHandle()) addWindow(newGroup(), window.GetHandle());
}

// The toolkit's accessibility calls (ATK objects of the GTK widgets), found
// in the libraries wx has loaded.
struct Atk {
    void* (*accessible)(void*) = nullptr;
    void (*setName)(void*, const char*) = nullptr;
    int (*addRelation)(void*, int, void*) = nullptr;
    void* (*frameLabel)(void*) = nullptr;
    void (*setCanFocus)(void*, int) = nullptr;
    void (*setRole)(void*, int) = nullptr;
    void (*setDescription)(void*, const char*) = nullptr;
    const char* (*getName)(void*) = nullptr;
    void* (*refChild)(void*, int) = nullptr;
    void (*unref)(void*) = nullptr;
    int labelledBy = 0, labelFor = 0, describedBy = 0, descriptionFor = 0;
    int alert = 0, dialog = 0, statusBar = 0, notification = 0;

    static const Atk* Get() {
        static const Atk atk = Load();
        return atk.accessible ? &atk : nullptr;
    }

    // The accessible object of a widget, or null.
    void* Of(wxWindow* widget) const {
        void* handle = widget ? widget->GetHandle() : nullptr;
        return handle ? accessible(handle) : nullptr;
    }

    // `target` names `control` to a screen reader, in both directions.
    void Label(wxWindow* control, wxWindow* target) const {
        void *c = Of(control), *t = Of(target);
        if (!c || !t) return;
        addRelation(c, labelledBy, t);
        addRelation(t, labelFor, c);
        // A group box shows its text in a label of its own.
        if (auto* group = dynamic_cast<wxStaticBox*>(target))
            if (void* label = frameLabel(group->GetHandle())) addRelation(accessible(label), labelFor, c);
    }

    // A drop-down list's open list (its first child) has the list's name, so
    // that opening it says which list it is.
    void NamePopup(wxWindow* list) const {
        void* a = Of(list);
        const char* name = a ? getName(a) : nullptr;
        if (!name || !*name) return;
        if (void* popup = refChild(a, 0)) {
            setName(popup, name);
            unref(popup);
        }
    }

private:
    template <class F>
    static void Find(F*& f, const char* name) {
        f = reinterpret_cast<F*>(dlsym(RTLD_DEFAULT, name));
    }
    static Atk Load() {
        Atk a;
        int (*relationFor)(const char*) = nullptr;
        int (*roleFor)(const char*) = nullptr;
        Find(a.accessible, "gtk_widget_get_accessible");
        Find(a.setName, "atk_object_set_name");
        Find(a.addRelation, "atk_object_add_relationship");
        Find(a.frameLabel, "gtk_frame_get_label_widget");
        Find(a.setCanFocus, "gtk_widget_set_can_focus");
        Find(a.setRole, "atk_object_set_role");
        Find(a.setDescription, "atk_object_set_description");
        Find(a.getName, "atk_object_get_name");
        Find(a.refChild, "atk_object_ref_accessible_child");
        Find(a.unref, "g_object_unref");
        Find(relationFor, "atk_relation_type_for_name");
        Find(roleFor, "atk_role_for_name");
        if (!a.setName || !a.addRelation || !a.frameLabel || !a.setCanFocus || !a.setRole || !a.setDescription ||
            !a.getName || !a.refChild || !a.unref || !relationFor || !roleFor)
            return Atk{};
        a.labelledBy = relationFor("labelled-by");
        a.labelFor = relationFor("label-for");
        a.describedBy = relationFor("described-by");
        a.descriptionFor = relationFor("description-for");
        a.alert = roleFor("alert");
        a.dialog = roleFor("dialog");
        a.statusBar = roleFor("statusbar");
        a.notification = roleFor("notification");
        for (int known : {a.labelledBy, a.labelFor, a.describedBy, a.descriptionFor, a.alert, a.dialog, a.statusBar,
                          a.notification})
            if (known <= 0) return Atk{};
        return a;
    }
};

// Template fonts of the window system and the fonts that stand in for them.
wxString FaceFor(const char* face) {
    static const char* const sansSerif[] = {"MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2",
                                            "Microsoft Sans Serif", "Tahoma", "Arial"};
    if (!face || !*face) return "Liberation Sans";
    for (const char* s : sansSerif)
        if (strcasecmp(face, s) == 0) return "Liberation Sans";
    return wxString(face);
}

wxBitmap BitmapOf(HBITMAP handle) {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (!handle || !BitmapPixels(handle, &width, &height, &pixels) || width <= 0 || height <= 0) return wxNullBitmap;
    wxImage image(width, height);
    unsigned char* rgb = image.GetData();
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
    }
    return wxBitmap(image);
}

// A static rectangle: a filled area with a half-sunken edge.
class RectView : public wxWindow {
public:
    RectView(wxWindow* parent, const wxPoint& pos, const wxSize& size, DWORD style)
        : wxWindow(parent, wxID_ANY, pos, size, wxBORDER_NONE), style_(style) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &RectView::OnPaint, this);
        if (const Atk* atk = Atk::Get()) atk->setCanFocus(GetHandle(), 0);
    }
    // A static control never takes the focus.
    bool AcceptsFocus() const override { return false; }

private:
    void OnPaint(wxPaintEvent&) {
        wxPaintDC dc(this);
        wxSize size = GetClientSize();
        wxColour fill = GetParent()->GetBackgroundColour();
        switch (style_ & SS_TYPEMASK) {
        case SS_WHITERECT:
            fill = *wxWHITE;
            break;
        case SS_BLACKRECT:
            fill = *wxBLACK;
            break;
        case SS_GRAYRECT:
            fill = wxColour(128, 128, 128);
            break;
        default:
            break;
        }
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(fill));
        dc.DrawRectangle(0, 0, size.x, size.y);
        if (style_ & SS_SUNKEN) {
            dc.SetPen(wxPen(wxColour(128, 128, 128)));
            dc.DrawLine(0, 0, size.x - 1, 0);
            dc.DrawLine(0, 0, 0, size.y - 1);
            dc.SetPen(wxPen(*wxWHITE));
            dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
            dc.DrawLine(size.x - 1, 0, size.x - 1, size.y);
        }
    }

    DWORD style_;
};

// A control of a dialog: it takes a Tab stop only with WS_TABSTOP.
template <class Base>
class Control : public Base {
public:
    template <class... Args>
    explicit Control(bool tabStop, Args&&... args) : Base(std::forward<Args>(args)...), tabStop_(tabStop) {}
    bool AcceptsFocusFromKeyboard() const override { return tabStop_ && Base::AcceptsFocusFromKeyboard(); }

private:
    bool tabStop_;
};

// A text that names nothing: wxGTK makes a label the mnemonic label of the
// next focusable window of its parent, and a screen reader then reads the
// label as that window's name and leaves it out of what it reads itself.
class PlainText : public wxStaticText {
public:
    using wxStaticText::wxStaticText;

protected:
    bool GTKWidgetNeedsMnemonic() const override { return false; }
};

// What a screen reader reads out as it happens: a notification, shown for a
// moment with the text as its name (Orca speaks a notification as it appears).
// While its dialog is not the active window the newest text waits, and is
// read out once the dialog is active again and the focus has been spoken;
// a message box drops it, as the box says what happened.
class Announcer : public wxWindow {
public:
    explicit Announcer(wxTopLevelWindow* dialog)
        : wxWindow(dialog, wxID_ANY, wxPoint(0, 0), wxSize(1, 1), wxBORDER_NONE), dialog_(dialog) {
        Hide();
        if (const Atk* atk = Atk::Get()) {
            atk->setCanFocus(GetHandle(), 0);
            if (void* a = atk->Of(this)) atk->setRole(a, atk->notification);
        }
        hide_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Hide(); });
        later_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { SayPending(); });
        dialog->Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
            event.Skip();
            if (event.GetActive() && !pending_.empty()) later_.StartOnce(kAfterFocusMs);
        });
        All().push_back(this);
    }
    ~Announcer() override { All().erase(std::remove(All().begin(), All().end(), this), All().end()); }
    bool AcceptsFocus() const override { return false; }

    void Say(const wxString& text) {
        pending_ = text;
        if (dialog_->IsActive() && !later_.IsRunning()) SayPending();
    }

    static void DropAll() {
        for (Announcer* a : All()) {
            a->pending_.clear();
            a->later_.Stop();
        }
    }

private:
    static constexpr int kShownMs = 700, kAfterFocusMs = 400;

    static std::vector<Announcer*>& All() {
        static std::vector<Announcer*> all;
        return all;
    }

    void SayPending() {
        const Atk* atk = Atk::Get();
        void* a = atk ? atk->Of(this) : nullptr;
        wxString text = pending_;
        pending_.clear();
        if (!a || text.empty()) return;
        Hide();
        atk->setName(a, text.utf8_str());
        Show();
        hide_.StartOnce(kShownMs);
    }

    wxTopLevelWindow* dialog_;
    wxString pending_;
    wxTimer hide_, later_;
};

struct DialogView;

class WxBackend;
WxBackend* theBackend = nullptr;
void DialogActivated(HWND dialog);

class DialogFrame : public wxDialog {
public:
    DialogFrame(wxWindow* parent, HWND handle, const wxString& title)
        : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
          handle_(handle) {
        Bind(wxEVT_CLOSE_WINDOW, &DialogFrame::OnCloseWindow, this);
        Bind(wxEVT_CHAR_HOOK, &DialogFrame::OnCharHook, this);
        Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
            event.Skip();
            if (event.GetActive()) DialogActivated(handle_);
        });
    }

    HWND handle() const { return handle_; }

private:
    // The close box asks; the dialog's WM_CLOSE processing decides.
    void OnCloseWindow(wxCloseEvent& event) {
        if (event.CanVeto()) event.Veto();
        if (platform::afx::FindWindow(handle_)) platform::afx::Close(handle_);
    }

    void OnCharHook(wxKeyEvent& event) {
        int key = event.GetKeyCode();
        if (key == WXK_ESCAPE) {
            platform::afx::Key(handle_, VK_ESCAPE);
            return;
        }
        if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
            // The dialog manager decides: the focused push button, else OK.
            platform::afx::Key(handle_, VK_RETURN);
            return;
        }
        event.Skip();
    }

    HWND handle_;
};

struct DialogView {
    DialogFrame* frame = nullptr;
    Announcer* announcer = nullptr;
    std::unordered_map<HWND, wxWindow*> controls;
    int baseX = 6, baseY = 13;
    wxFont font;
};

// No window manager need be there: windows are centred on their owner, or on
// the display, by hand.
void Place(wxTopLevelWindow& window) {
    wxWindow* parent = window.GetParent();
    wxRect area = wxDisplay(static_cast<unsigned>(0)).GetClientArea();
    if (parent && parent->IsShown()) area = parent->GetScreenRect();
    wxSize size = window.GetSize();
    int x = area.x + (area.width - size.x) / 2, y = area.y + (area.height - size.y) / 2;
    window.Move(std::max(x, 0), std::max(y, 0));
}

// The message box: icon, text, OK or OK and Cancel.
class BoxFrame : public wxDialog {
public:
    BoxFrame(wxWindow* parent, const wxFont& font, const std::string& text, const std::string& caption, UINT type)
        : wxDialog(parent, wxID_ANY, Text(caption), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU),
          type_(type) {
        SetFont(font);
        wxArtID art = wxART_INFORMATION;
        switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            art = wxART_ERROR;
            break;
        case MB_ICONQUESTION:
            art = wxART_QUESTION;
            break;
        case MB_ICONEXCLAMATION:
            art = wxART_WARNING;
            break;
        default:
            break;
        }
        auto* top = new wxBoxSizer(wxVERTICAL);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        wxStaticBitmap* icon = nullptr;
        if ((type & MB_ICONMASK) != 0) {
            icon = new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX));
            row->Add(icon, 0, wxALL | wxALIGN_TOP, 10);
        }
        auto* label = new PlainText(this, wxID_ANY, Text(text));
        label->Wrap(360);
        row->Add(label, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
        top->Add(row, 1, wxEXPAND);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        AddButton(buttons, IDOK, "OK");
        if ((type & MB_TYPEMASK) == MB_OKCANCEL) AddButton(buttons, IDCANCEL, "Cancel");
        top->Add(buttons, 0, wxALIGN_CENTER | wxBOTTOM, 10);
        SetSizerAndFit(top);
        Describe(text, label, icon);
        if (const char* const* programIcon = ProgramIconXpm()) SetIcon(wxIcon(programIcon));
        // A fixed-size window takes the size of its contents only when it is
        // shown, so it is centred again once it has that size.
        Place(*this);
        Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            event.Skip();
            Place(*this);
        });
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
            if (event.CanVeto()) event.Veto();
            Finish(CancelAnswer(type_));
        });
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
            if (event.GetKeyCode() == WXK_ESCAPE) Finish(CancelAnswer(type_));
            else event.Skip();
        });
    }

    UINT type() const { return type_; }
    std::function<void(int)> onDone;  // a box without owner, shown for another thread

    // A top-level window is no stop of its owner's tab order (and so no
    // mnemonic widget of the owner's last label, which would name the box).
    bool AcceptsFocusFromKeyboard() const override { return false; }

    void Finish(int answer);

private:
    // To a screen reader the box is an alert (a dialog when it asks a
    // question or shows no icon), named by its caption, described by its text
    // (the description, and the label linked to it: read once, as the
    // description); the icon is named by its kind.
    void Describe(const std::string& text, wxStaticText* label, wxStaticBitmap* icon) {
        const Atk* atk = Atk::Get();
        void* box = atk ? atk->Of(this) : nullptr;
        if (!box) return;
        if (void* l = atk->Of(label)) {
            atk->addRelation(box, atk->describedBy, l);
            atk->addRelation(l, atk->descriptionFor, box);
        }
        UINT kind = type_ & MB_ICONMASK;
        bool alert = kind == MB_ICONERROR || kind == MB_ICONEXCLAMATION || kind == MB_ICONINFORMATION;
        atk->setRole(box, alert ? atk->alert : atk->dialog);
        atk->setDescription(box, Text(text).utf8_str());
        const char* kindName = kind == MB_ICONERROR         ? "Error"
                               : kind == MB_ICONQUESTION    ? "Question"
                               : kind == MB_ICONEXCLAMATION ? "Warning"
                                                            : "Information";
        if (void* a = icon ? atk->Of(icon) : nullptr) atk->setName(a, kindName);
    }

    void AddButton(wxBoxSizer* sizer, int answer, const char* label) {
        auto* button = new wxButton(this, wxID_ANY, label, wxDefaultPosition, wxSize(75, 23));
        button->Bind(wxEVT_BUTTON, [this, answer](wxCommandEvent&) { Finish(answer); });
        sizer->Add(button, 0, wxLEFT | wxRIGHT, 4);
        if (answer == IDOK) button->SetFocus();
    }

    UINT type_;
    bool finished_ = false;
};

class ScriptTimer : public wxTimer {
public:
    void Notify() override;
};

class WxBackend : public BackendImpl {
public:
    WxBackend() { theBackend = this; }

    void Created(Window& dialog) override {
        auto* view = new DialogView;
        dialog.view = view;
        const DialogResource* resource = dialog.resource;
        wxWindow* parent = ParentFrame(dialog.parent);
        view->frame = new DialogFrame(parent, dialog.handle, Text(dialog.text));
        view->font = wxFont(wxFontInfo(resource && resource->pointSize ? resource->pointSize : 8)
                                .FaceName(FaceFor(resource ? resource->faceName : nullptr)));
        view->frame->SetFont(view->font);
        wxSize base = view->frame->ConvertDialogToPixels(wxSize(4, 8));
        if (base.x > 0 && base.y > 0) {
            view->baseX = base.x;
            view->baseY = base.y;
        }
        baseX_ = view->baseX;
        baseY_ = view->baseY;
        if (const char* const* icon = ProgramIconXpm()) view->frame->SetIcon(wxIcon(icon));
        view->frame->SetClientSize(X(*view, dialog.cx), Y(*view, dialog.cy));
        // A hidden control is made when it is first shown, so that it is
        // nowhere, not even in the accessibility tree, until then.
        for (HWND child : dialog.children)
            if (Window* c = FindWindow(child); c && c->visible) CreateControl(*view, *c);
        view->announcer = new Announcer(view->frame);
        FollowFocus(*view, dialog.handle);
        Describe(dialog, *view);
    }

    void Destroying(Window& dialog) override {
        auto* view = static_cast<DialogView*>(dialog.view);
        if (!view) return;
        dialog.view = nullptr;
        if (view->frame->IsModal()) view->frame->EndModal(0);
        view->frame->Hide();
        view->frame->Destroy();
        delete view;
    }

    void Changed(Window& w, Change change) override {
        DialogView* view = ViewOf(w);
        if (!view) return;
        if (w.kind == Kind::Dialog) {
            if (change == Change::Text) {
                view->frame->SetTitle(Text(w.text));
                Describe(w, *view);
            }
            if (change == Change::Enabled) view->frame->Enable(w.enabled);
            if (change == Change::Visible && !w.modal) {
                if (w.visible) Place(*view->frame);
                view->frame->Show(w.visible);
            }
            if (change == Change::Focus && !followingFocus_) FocusModel(*view, w);
            return;
        }
        auto it = view->controls.find(w.handle);
        if (it == view->controls.end()) {
            if (change == Change::Visible && w.visible) Reveal(*view, w);
            return;
        }
        wxWindow* widget = it->second;
        switch (change) {
        case Change::Announce:
            view->announcer->Say(Text(w.text));
            break;
        case Change::Text:
            if (w.kind != Kind::ComboBox && w.kind != Kind::Progress && w.kind != Kind::StaticRect &&
                w.kind != Kind::StaticBitmap)
                widget->SetLabel(Text(w.text));
            // Group texts name the controls inside them.
            if (w.kind == Kind::GroupBox)
                if (Window* d = FindWindow(w.parent)) Describe(*d, *view);
            break;
        case Change::Enabled:
            widget->Enable(w.enabled);
            break;
        case Change::Visible:
            widget->Show(w.visible);
            break;
        case Change::Entries:
        case Change::Selection:
            if (auto* choice = dynamic_cast<wxChoice*>(widget)) {
                if (change == Change::Entries) {
                    choice->Clear();
                    for (const std::string& e : w.entries) choice->Append(Text(e));
                    if (const Atk* atk = Atk::Get()) atk->NamePopup(choice);
                }
                choice->SetSelection(w.selection >= 0 ? w.selection : wxNOT_FOUND);
            }
            break;
        case Change::Progress:
            if (auto* gauge = dynamic_cast<wxGauge*>(widget)) ShowProgress(*gauge, w);
            break;
        case Change::Image:
            if (auto* picture = dynamic_cast<wxStaticBitmap*>(widget)) {
                wxBitmap bitmap = BitmapOf(w.image);
                picture->SetBitmap(bitmap);
                // A picture control takes the size of its bitmap.
                if (bitmap.IsOk()) picture->SetSize(bitmap.GetWidth(), bitmap.GetHeight());
            }
            break;
        default:
            break;
        }
    }

    void RunModal(HWND dialog) override {
        Window* w = FindWindow(dialog);
        if (!w || !w->view) return;
        auto* view = static_cast<DialogView*>(w->view);
        Place(*view->frame);
        FocusModel(*view, *w);
        ModalLevel level(*this);
        while ((w = FindWindow(dialog)) && !w->ended) view->frame->ShowModal();
    }

    void ModalEnded(Window& dialog) override {
        auto* view = static_cast<DialogView*>(dialog.view);
        if (view && view->frame->IsModal()) view->frame->EndModal(static_cast<int>(dialog.result));
    }

    int MessageBox(HWND owner, const char* text, const char* caption, UINT type) override {
        Announcer::DropAll();
        BoxFrame box(ParentFrame(owner), BoxFont(owner), text, caption, type);
        boxes_.push_back(&box);
        int answer = 0;
        {
            ModalLevel level(*this);
            answer = box.ShowModal();
        }
        boxes_.erase(std::remove(boxes_.begin(), boxes_.end(), &box), boxes_.end());
        Transcribe(text, caption, type, answer);
        return answer;
    }

    void MessageBoxFromThread(HWND owner, const std::string& text, const std::string& caption, UINT type,
                              std::function<void(int)> done) override {
        if (owner) {
            done(MessageBox(owner, text.c_str(), caption.c_str(), type));
            return;
        }
        // Without owner the box leaves the dialog usable, as the window
        // system's does; its thread waits for the answer.
        Announcer::DropAll();
        auto* box = new BoxFrame(nullptr, BoxFont(nullptr), text, caption, type);
        box->onDone = [this, box, text, caption, type, done](int answer) {
            boxes_.erase(std::remove(boxes_.begin(), boxes_.end(), box), boxes_.end());
            Transcribe(text.c_str(), caption.c_str(), type, answer);
            done(answer);
        };
        boxes_.push_back(box);
        // The modal dialog's grab would keep every input from it.
        OwnWindowGroup(*box);
        box->Show();
        box->Raise();
    }

    void Wake() override {
        if (wxTheApp) wxTheApp->CallAfter([] {
                if (RunPosted()) TranscribePendingLists();
            });
    }

    void Yield() override {
        if (wxTheApp) wxTheApp->Yield(true);
    }

    bool ScreenRect(const Window& w, RECT* rect) override {
        DialogView* view = ViewOf(const_cast<Window&>(w));
        if (!view) return false;
        wxWindow* widget = view->frame;
        if (w.kind != Kind::Dialog) {
            auto it = view->controls.find(w.handle);
            if (it == view->controls.end()) {
                // Not shown yet: where the template puts it.
                wxPoint p = widget->ClientToScreen(wxPoint(X(*view, w.x), Y(*view, w.y)));
                *rect = RECT{p.x, p.y, p.x + X(*view, w.cx), p.y + Y(*view, w.cy)};
                return true;
            }
            widget = it->second;
        }
        wxRect r = w.kind == Kind::Dialog ? wxRect(widget->ClientToScreen(wxPoint(0, 0)), widget->GetClientSize())
                                          : widget->GetScreenRect();
        *rect = RECT{r.x, r.y, r.x + r.width, r.y + r.height};
        return true;
    }

    void BaseUnits(int* x, int* y) override {
        *x = baseX_;
        *y = baseY_;
    }

    // A script step, from the timer.
    void Tick() {
        if (!tickDepths_.empty() && tickDepths_.back() >= modalDepth_) return;
        tickDepths_.push_back(modalDepth_);
        if (RunPosted()) TranscribePendingLists();
        if (!boxes_.empty()) {
            BoxFrame* box = boxes_.back();
            int answer = IDOK;
            if (MeetBox(box->type(), &answer)) box->Finish(answer);
        } else if (HWND top = TopDialog()) {
            for (int i = 0; i < 50; ++i) {
                StepResult r = StepScript(top);
                TranscribePendingLists();
                Window* w = FindWindow(top);
                if (r == StepResult::Exhausted) {
                    // Once no job runs, as Esc during a job does not end it.
                    if (w && !w->ended && !w->escSent && IdleProbeSaysIdle()) {
                        w->escSent = true;
                        Key(top, VK_ESCAPE);
                    }
                    break;
                }
                if (r != StepResult::Ran || !w || w->ended || !boxes_.empty() || TopDialog() != top) break;
            }
        }
        tickDepths_.pop_back();
    }

    // As the dialog manager does on activation: the focus goes back to its
    // control, or to the first tab stop when that control cannot take it.
    void Activated(HWND handle) {
        Window* d = FindWindow(handle);
        auto* view = d ? static_cast<DialogView*>(d->view) : nullptr;
        if (!view) return;
        Window* f = FindWindow(d->focus);
        if (!f || !f->enabled || !f->visible) SetFocusTo(*d, FirstTabStop(*d));
        FocusModel(*view, *d);
    }

private:
    // One modal loop. A timer's source is not dispatched again while its
    // callback runs, so every loop has its own timer for the script.
    struct ModalLevel {
        explicit ModalLevel(WxBackend& b) : backend(b) {
            ++backend.modalDepth_;
            if (ScriptGiven()) timer.Start(10);
        }
        ~ModalLevel() {
            timer.Stop();
            --backend.modalDepth_;
        }
        WxBackend& backend;
        ScriptTimer timer;
    };

    static HWND TopDialog() {
        auto& stack = DialogStack();
        return stack.empty() ? nullptr : stack.back();
    }

    static DialogView* ViewOf(Window& w) {
        if (w.kind == Kind::Dialog) return static_cast<DialogView*>(w.view);
        Window* dialog = FindWindow(w.parent);
        return dialog ? static_cast<DialogView*>(dialog->view) : nullptr;
    }

    static wxWindow* ParentFrame(HWND owner) {
        Window* o = FindWindow(owner);
        if (!o) return nullptr;
        if (o->kind != Kind::Dialog) o = FindWindow(o->parent);
        auto* view = o ? static_cast<DialogView*>(o->view) : nullptr;
        return view ? view->frame : nullptr;
    }

    wxFont BoxFont(HWND owner) {
        Window* o = FindWindow(owner);
        if (o && o->kind != Kind::Dialog) o = FindWindow(o->parent);
        if (auto* view = o ? static_cast<DialogView*>(o->view) : nullptr) return view->font;
        return wxFont(wxFontInfo(8).FaceName("Liberation Sans"));
    }

    static int X(const DialogView& v, int du) { return MulDiv(du, v.baseX, 4); }
    static int Y(const DialogView& v, int du) { return MulDiv(du, v.baseY, 8); }

    static void ShowProgress(wxGauge& gauge, const Window& w) {
        int low = std::min(w.lower, w.upper), high = std::max(w.lower, w.upper);
        int range = std::max(high - low, 1);
        gauge.SetRange(range);
        gauge.SetValue(std::clamp(w.pos - low, 0, range));
    }

    // The window's focus widget, from the toolkit: a drop-down list's focus
    // is on a button inside it, which reports no focus event of its own.
    static void FollowFocus(DialogView& view, HWND dialog) {
        using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
        using IsAncestor = int (*)(void*, void*);
        static auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
        static auto isAncestor = reinterpret_cast<IsAncestor>(dlsym(RTLD_DEFAULT, "gtk_widget_is_ancestor"));
        if (!connect || !isAncestor || !view.frame->GetHandle()) return;
        void (*seen)(void*, void*, void*) = [](void*, void* focus, void* data) {
            HWND d = static_cast<HWND>(data);
            Window* w = FindWindow(d);
            auto* v = w ? static_cast<DialogView*>(w->view) : nullptr;
            if (!v || !focus || !theBackend) return;
            for (const auto& [handle, widget] : v->controls) {
                void* g = widget->GetHandle();
                if (g && (g == focus || isAncestor(focus, g))) {
                    theBackend->FocusSeen(d, handle);
                    return;
                }
            }
        };
        connect(view.frame->GetHandle(), "set-focus", reinterpret_cast<void (*)()>(seen), dialog, nullptr, 0);
    }

    // The focus moved in the window system: the model follows.
    void FocusSeen(HWND dialog, HWND control) {
        Window* d = FindWindow(dialog);
        if (!d || d->focus == control) return;
        followingFocus_ = true;
        SetFocusTo(*d, control);
        followingFocus_ = false;
    }

    static void FocusModel(DialogView& view, Window& dialog) {
        auto it = view.controls.find(dialog.focus);
        if (it != view.controls.end() && it->second->IsShown() && it->second->IsEnabled()) it->second->SetFocus();
    }

    // A control's widget, made once the control is visible.
    void CreateControl(DialogView& view, Window& c) {
        DialogFrame* frame = view.frame;
        wxPoint pos(X(view, c.x), Y(view, c.y));
        wxSize size(X(view, c.cx), Y(view, c.cy));
        HWND dialog = c.parent, handle = c.handle;
        int id = c.id;
        bool tabStop = (c.style & WS_TABSTOP) != 0;
        wxWindow* widget = nullptr;
        switch (c.kind) {
        case Kind::PushButton:
        case Kind::OtherButton: {
            auto* button = new Control<wxButton>(tabStop, frame, wxID_ANY, Text(c.text), pos, size);
            button->Bind(wxEVT_BUTTON, [dialog, id](wxCommandEvent&) { ClickControl(dialog, id); });
            widget = button;
            break;
        }
        case Kind::GroupBox:
            widget = new wxStaticBox(frame, wxID_ANY, Text(c.text), pos, size);
            break;
        case Kind::StaticText: {
            long align = wxALIGN_LEFT;
            if ((c.style & SS_TYPEMASK) == SS_CENTER) align = wxALIGN_CENTRE_HORIZONTAL;
            if ((c.style & SS_TYPEMASK) == SS_RIGHT) align = wxALIGN_RIGHT;
            widget = new wxStaticText(frame, wxID_ANY, Text(c.text), pos, size, align | wxST_NO_AUTORESIZE);
            break;
        }
        case Kind::StaticRect:
            widget = new RectView(frame, pos, size, c.style);
            break;
        case Kind::StaticBitmap:
            widget = new wxStaticBitmap(frame, wxID_ANY, wxNullBitmap, pos, size);
            break;
        case Kind::ComboBox: {
            // The template height is that of the open list; the closed box
            // is one line high.
            auto* choice = new Control<wxChoice>(tabStop, frame, wxID_ANY, pos, wxSize(size.x, Y(view, 12)));
            choice->Bind(wxEVT_CHOICE,
                         [dialog, id](wxCommandEvent& event) { SelectEntry(dialog, id, event.GetSelection()); });
            widget = choice;
            break;
        }
        case Kind::Progress: {
            auto* gauge = new wxGauge(frame, wxID_ANY, 100, pos, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
            ShowProgress(*gauge, c);
            widget = gauge;
            break;
        }
        default:
            widget = new Control<wxWindow>(tabStop, frame, wxID_ANY, pos, size);
            break;
        }
        widget->Bind(wxEVT_SET_FOCUS, [this, dialog, handle](wxFocusEvent& event) {
            event.Skip();
            FocusSeen(dialog, handle);
        });
        widget->SetFont(view.font);
        widget->SetPosition(pos);
        if (!c.enabled) widget->Enable(false);
        view.controls[c.handle] = widget;
    }

    // A hidden control shown for the first time, in its place in the tab order.
    void Reveal(DialogView& view, Window& c) {
        Window* dialog = FindWindow(c.parent);
        if (!dialog) return;
        CreateControl(view, c);
        wxWindow* widget = view.controls[c.handle];
        wxWindow* before = nullptr;
        for (HWND h : dialog->children) {
            if (h == c.handle) break;
            if (auto it = view.controls.find(h); it != view.controls.end()) before = it->second;
        }
        if (before) widget->MoveAfterInTabOrder(before);
        if (c.kind == Kind::ComboBox) Changed(c, Change::Entries);
        if (c.kind == Kind::StaticBitmap) Changed(c, Change::Image);
        Describe(*dialog, view);
    }

    // What a screen reader says of each control comes from the dialog: a
    // list, a progress bar, a text or a picture inside a group box is
    // labelled by it, and named by it when it has no text of its own; one
    // inside a rectangle (the banner's) is labelled and named by the dialog's
    // title, which the rectangle itself does not repeat. The status line is a
    // status bar.
    static void Describe(Window& dialog, DialogView& view) {
        const Atk* atk = Atk::Get();
        if (!atk) return;
        auto widgetOf = [&](const Window& w) -> wxWindow* {
            auto it = view.controls.find(w.handle);
            return it == view.controls.end() || !w.visible ? nullptr : it->second;
        };
        auto name = [&](wxWindow* widget, const std::string& text) {
            if (void* a = atk->Of(widget)) atk->setName(a, wxControl::RemoveMnemonics(Text(text)).utf8_str());
        };
        for (HWND h : dialog.children) {
            Window* c = FindWindow(h);
            wxWindow* widget = c ? widgetOf(*c) : nullptr;
            if (!widget) continue;
            bool labelled = c->kind == Kind::ComboBox || c->kind == Kind::Progress || c->kind == Kind::StaticText ||
                            c->kind == Kind::StaticBitmap || c->kind == Kind::StaticRect;
            if (!labelled) continue;
            // The smallest visible group box or rectangle around the control's corner.
            const Window* around = nullptr;
            for (HWND g : dialog.children) {
                const Window* e = FindWindow(g);
                if (!e || e == c || (e->kind != Kind::GroupBox && e->kind != Kind::StaticRect) || !widgetOf(*e)) continue;
                bool inside = e->x <= c->x && c->x < e->x + e->cx && e->y <= c->y && c->y < e->y + e->cy &&
                              c->x + c->cx <= e->x + e->cx;
                if (inside && (!around || e->cx * e->cy < around->cx * around->cy)) around = e;
            }
            if (around && around->kind == Kind::GroupBox) {
                atk->Label(widget, widgetOf(*around));
                if (c->kind != Kind::StaticText) name(widget, around->text);
                if (c->kind == Kind::ComboBox) atk->NamePopup(widget);
            } else if (around && c->kind != Kind::StaticText) {
                atk->Label(widget, view.frame);
                name(widget, dialog.text);
            }
            if (c->kind == Kind::StaticText && c->id == StatusLineId(dialog))
                if (void* a = atk->Of(widget)) atk->setRole(a, atk->statusBar);
        }
    }

    void Transcribe(const char* text, const char* caption, UINT type, int answer) {
        TranscribePendingLists();
        if (TranscriptEnabled()) platform::PrintBoxTranscript(text, caption, type, answer);
    }

    int baseX_ = 6, baseY_ = 13;
    int modalDepth_ = 0;
    bool followingFocus_ = false;
    std::vector<int> tickDepths_;
    std::vector<BoxFrame*> boxes_;
};

void BoxFrame::Finish(int answer) {
    if (finished_) return;
    finished_ = true;
    if (IsModal()) {
        EndModal(answer);
        return;
    }
    Hide();
    if (onDone) onDone(answer);
    Destroy();
}

void DialogActivated(HWND dialog) {
    if (theBackend) theBackend->Activated(dialog);
}

void ScriptTimer::Notify() {
    if (theBackend) theBackend->Tick();
}

}  // namespace

std::unique_ptr<BackendImpl> MakeWxBackend() {
    static bool started = false;
    if (!started) {
        wxSetAssertHandler(&LogAssert);
        wxApp::SetInstance(new LayerApp);
        static char name[] = "bootdisk";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        // A display without a seat makes GDK complain while the toolkit
        // starts; the line below says it once.
        using SetHandler = unsigned (*)(const char*, int, void (*)(const char*, int, const char*, void*), void*);
        using RemoveHandler = void (*)(const char*, unsigned);
        auto setHandler = reinterpret_cast<SetHandler>(dlsym(RTLD_DEFAULT, "g_log_set_handler"));
        auto removeHandler = reinterpret_cast<RemoveHandler>(dlsym(RTLD_DEFAULT, "g_log_remove_handler"));
        constexpr int kCritical = 1 << 3;
        unsigned quiet = setHandler ? setHandler("Gdk", kCritical, [](const char*, int, const char*, void*) {}, nullptr)
                                    : 0;
        bool entered = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
        const bool input = entered && DisplayHasInput();
        if (quiet && removeHandler) removeHandler("Gdk", quiet);
        if (!entered) return nullptr;
        if (!input) {
            std::fprintf(stderr, "bootdisk: the display offers no keyboard or pointer\n");
            std::fflush(nullptr);
            std::_Exit(1);
        }
        delete wxLog::SetActiveTarget(new wxLogStderr);
        ApplyStyleSheet();
        started = true;
    }
    return std::make_unique<WxBackend>();
}

}  // namespace platform::afx
