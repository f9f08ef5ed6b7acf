// The drives the dialog found at start-up and the one a floppy job writes:
// set by the dialog, read by the status threads.
#pragma once

#include <cstdint>

extern int32_t floppyDrivesFound;
extern int32_t recordersFound;
extern int32_t removableDrivesFound;
// Set by Create Floppy before the job starts: the letter of the drive it writes.
extern int32_t floppyJobLetter;

// The letter of the first floppy drive: 'A' or 'B'; 'A' also when there is
// none, the letter a floppy drive has on a PC.
int FirstFloppyLetter();
