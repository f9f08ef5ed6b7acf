/*
 * Gives the icon's compiled-in XPM lines to the resource registration.
 */
#include "res/dialog_template.h"

#include "res/bootdisk.xpm"

const char* const* ApplicationIconXpm() { return bootdisk_xpm; }
