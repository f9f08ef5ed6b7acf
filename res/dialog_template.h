// The program's dialog templates and its icon, as data.
#pragma once

#include "platform/afx/dlgtemplate.h"
#include "res/resource.h"

// Template 101, the main dialog: its controls in template (and tab) order.
extern const DialogResource mainDialogResource;

// The application icon, 32 x 32, as XPM lines.
const char* const* ApplicationIconXpm();

// Hands the templates and the icon to the class library; the program calls
// it at start-up, before its dialog is built.
void RegisterBootdiskResources();
