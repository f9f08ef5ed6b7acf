/*
 * Holds the shared drive values and turns a drive number into its letter: 1 + 64 is 'A', 2 + 64 is
 * 'B'.
 */
#include "app/job_drives.h"

#include "fdwrite/floppy_writer.h"

int32_t floppyDrivesFound = 0;
int32_t recordersFound = 0;
int32_t removableDrivesFound = 0;
int32_t floppyJobLetter = 'A';

int FirstFloppyLetter() { return firstFloppyDrive > 0 ? firstFloppyDrive + 64 : 'A'; }
