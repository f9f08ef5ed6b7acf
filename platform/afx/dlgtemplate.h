// Dialog templates as data: what a DIALOG statement of a resource script
// holds, in dialog units. A program registers its own at start-up.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "platform/afx/winuser.h"

// One control, in template order (which is also the tab order).
struct DialogItemResource {
    int id;                   // -1 for a control without identifier
    const char* windowClass;  // "Button", "Static", "ComboBox", "msctls_progress32"
    const char* text;         // template text; "" for none
    DWORD style;              // WS_VISIBLE set: visible; WS_TABSTOP set: a tab stop
    DWORD exStyle;
    short x, y, cx, cy;       // dialog units
};

struct DialogResource {
    UINT id;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;       // dialog units
    const char* caption;
    const char* faceName;     // with DS_SETFONT
    WORD pointSize;
    const DialogItemResource* items;
    size_t itemCount;
};

namespace platform::afx {

// The program's own templates and its icon, registered at start-up before its
// first dialog is built; a later call replaces them. `iconId` names the icon
// among the executable's resources (the Windows backend), `iconXpm` is the
// same icon as XPM lines (the wx backend); 0 and null: no icon.
void RegisterProgramResources(std::initializer_list<const DialogResource*> dialogs, UINT iconId,
                              const char* const* iconXpm);
UINT ProgramIconId();
const char* const* ProgramIconXpm();

}  // namespace platform::afx

// The template with this identifier: a template registered by
// platform::afx::RegisterDialogResource, else one of the program's own.
const DialogResource* FindDialogResource(UINT id);
