// The program's dialog templates and its icon, as data.
#pragma once

#include "platform/afx/dlgtemplate.h"
#include "res/resource.h"

// Template 101, the main dialog: its controls in template (and tab) order.
extern const DialogResource mainDialogResource;

// The program's template with this identifier, or null.
const DialogResource* ProgramDialogResource(UINT id);

// The application icon, 32 x 32, as XPM lines.
const char* const* ApplicationIconXpm();
