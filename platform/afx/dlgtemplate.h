// Dialog templates as data: what a DIALOG statement of a resource script
// holds, in dialog units. The program's templates live in res/.
#pragma once

#include <cstddef>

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

// The template with this identifier: a template registered by
// platform::afx::RegisterDialogResource, else the program's own from res/.
const DialogResource* FindDialogResource(UINT id);
