// The archive's texts: their identifiers, named by what they say, and the
// holder that reads one and releases it.
#pragma once

#include <cstdlib>

#include "archive/archive.h"

// The dialog's captions and status lines.
constexpr ResourceId kDialogTitle = 1000;
constexpr ResourceId kProgressGroupText = 1001;
constexpr ResourceId kStatusGroupText = 1002;
constexpr ResourceId kExitText = 1004;
constexpr ResourceId kAbortText = 1005;  // the Exit button while a floppy job runs
constexpr ResourceId kIdleFormat = 1010;  // one argument: the first floppy drive's letter
constexpr ResourceId kFirstStatus = 1011;
constexpr ResourceId kNothingFound = 1013;  // no drive of any kind
constexpr ResourceId kWritingFloppy = 1014;
constexpr ResourceId kLeaving = 1015;
constexpr ResourceId kProgressFormat = 1016;  // two integers: the block written, the total
constexpr ResourceId kFloppyGroupText = 1033;
constexpr ResourceId kCdGroupText = 1034;
constexpr ResourceId kFloppyButtonText = 1035;
constexpr ResourceId kCdButtonText = 1036;
constexpr ResourceId kEntryFormat = 1037;  // one drive list entry; one argument: the letter
constexpr ResourceId kFirstStageText = 1042;  // the CD job's stage k shows 1042 + k, k = 0 to 6
constexpr ResourceId kNoFloppyDrive = 1049;
constexpr ResourceId kCdNeedsNt5 = 1050;
constexpr ResourceId kNoRemovableDrive = 1051;
constexpr ResourceId kBootableText = 1052;

// Message box captions.
constexpr ResourceId kErrorCaption = 1006;
constexpr ResourceId kConfirmCaption = 1007;
constexpr ResourceId kAbortedCaption = 1008;
constexpr ResourceId kSuccessCaption = 1009;

// Questions and reports of the dialog.
constexpr ResourceId kNoDriveMessage = 1020;
constexpr ResourceId kConfirmFloppy = 1021;
constexpr ResourceId kAborted = 1022;
constexpr ResourceId kFloppySuccessFormat = 1023;  // arguments: kSuccessSentence, a letter
constexpr ResourceId kConfirmCd = 1030;
constexpr ResourceId kCdSuccessFormat = 1032;  // arguments: kSuccessSentence, a letter
constexpr ResourceId kSuccessSentence = 1040;

// The floppy job's messages.
constexpr ResourceId kVwin32Missing = 1024;
constexpr ResourceId kBlockNotWritten = 1026;
constexpr ResourceId kNoTransferBuffer9x = 1027;
constexpr ResourceId kVolumeInUse = 1028;
// The archive has one text for this and for kConfirmCd.
constexpr ResourceId kNoTransferBufferNt = kConfirmCd;

// The CD job's messages.
constexpr ResourceId kStagingFailed = 1031;    // the files could not be staged
constexpr ResourceId kRecordingFailed = 1038;  // the disc was not recorded
constexpr ResourceId kNoRecorder = 1039;       // also the CD list's entry when none was found
constexpr ResourceId kNoDiscMaster = 1041;     // the older service cannot be opened

// A text fetched with GetArchiveText, released with it.
class ArchiveText {
public:
    explicit ArchiveText(ResourceId id) : ArchiveText(archiveHandle, id) {}
    ArchiveText(HANDLE archive, ResourceId id) : text_(GetArchiveText(archive, id)) {}
    ~ArchiveText() { std::free(text_); }
    ArchiveText(const ArchiveText&) = delete;
    ArchiveText& operator=(const ArchiveText&) = delete;
    // Never null: a text that could not even be allocated reads as "".
    const char* get() const { return text_ ? text_ : ""; }
    operator const char*() const { return get(); }  // NOLINT: used where the text is passed on

private:
    char* text_;
};
