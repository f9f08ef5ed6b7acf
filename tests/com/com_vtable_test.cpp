// The recording interfaces as the binary interface has them: every member in
// its vtable slot, as the published interface definitions number them
// (IUnknown 0 to 2, IDispatch 3 to 6).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/com/imapi.h"

namespace {

// The slot of a virtual member (Itanium C++ ABI: a pointer to a virtual
// member holds 1 plus the byte offset of its vtable entry).
template <class M>
long Slot(M member) {
    // The ABI's member pointer is two machine words, 16 bytes on a 64-bit target. An ABI with
    // another size stops the build here, because the copy below would otherwise read past the
    // member pointer or miss part of it.
    static_assert(sizeof(M) == 2 * sizeof(void*));
    // Mirrors the two words of a member pointer in their ABI order, so swapping the fields would
    // make the decoding read the wrong word.
    struct {
        // For a virtual member this is an odd number, since vtable offsets are multiples of the
        // pointer size and 1 is added. For any other member it is the function's address. This
        // relies on the flag being in this word, as on x86-64.
        uintptr_t ptr;
        // The adjustment to the object pointer. Nothing reads it, but it gives the struct the full
        // size that the copy fills.
        ptrdiff_t adj;
    } raw;
    // The language has no cast from a member pointer to an integer, so the bytes are copied. The
    // assertion above makes both sizes equal.
    std::memcpy(&raw, &member, sizeof raw);
    // The expected slots start at 3, so -1 matches no row and a member that lost its virtual fails
    // the test by name.
    if ((raw.ptr & 1) == 0) return -1;  // not virtual
    // With 8-byte pointers, slot 3 lies at byte offset 24 and is held as 25, and (25 - 1) / 8
    // gives 3 again.
    return static_cast<long>((raw.ptr - 1) / sizeof(void*));
}

// One row of the table. SLOT fills it by position, and as slot and expected share a type,
// reordering them would compile unnoticed.
struct Member {
    const char* name;
    long slot;
    // Counted from IUnknown's first member as 0, so inherited members are included in the number.
    long expected;
};

// Joins the literals into a name such as "ICDBurn::Burn" for the failure message. Slot deduces its
// type from &I::m, so a missing or overloaded member fails to compile. For an inherited member,
// that type names the base class that declares it.
#define SLOT(I, m, n) Member{#I "::" #m, Slot(&I::m), n}

// Needs no COM object, since the slots come from member pointers alone. Numbering starts at 3
// after IUnknown, at 7 after IDispatch, and at 12 for IDiscFormat2Data, following IDiscFormat2's 7
// to 11. The ends of IDispatch's own block are checked through IDiscMaster2, with GetTypeInfoCount
// at 3 and Invoke at 6.
TEST(ComVtable, EveryMemberInItsSlot) {
    // Each row carries its own number, so row order is free and the array sizes itself when one is
    // added.
    const Member members[] = {
        SLOT(ICDBurn, GetRecorderDriveLetter, 3), SLOT(ICDBurn, Burn, 4), SLOT(ICDBurn, HasRecordableDrive, 5),

        SLOT(IDiscMaster, Open, 3), SLOT(IDiscMaster, EnumDiscMasterFormats, 4),
        SLOT(IDiscMaster, GetActiveDiscMasterFormat, 5), SLOT(IDiscMaster, SetActiveDiscMasterFormat, 6),
        SLOT(IDiscMaster, EnumDiscRecorders, 7), SLOT(IDiscMaster, GetActiveDiscRecorder, 8),
        SLOT(IDiscMaster, SetActiveDiscRecorder, 9), SLOT(IDiscMaster, ClearFormatContent, 10),
        SLOT(IDiscMaster, ProgressAdvise, 11), SLOT(IDiscMaster, ProgressUnadvise, 12),
        SLOT(IDiscMaster, RecordDisc, 13), SLOT(IDiscMaster, Close, 14),

        SLOT(IDiscRecorder, Init, 3), SLOT(IDiscRecorder, GetRecorderGUID, 4), SLOT(IDiscRecorder, GetRecorderType, 5),
        SLOT(IDiscRecorder, GetDisplayNames, 6), SLOT(IDiscRecorder, GetBasePnPID, 7), SLOT(IDiscRecorder, GetPath, 8),
        SLOT(IDiscRecorder, GetRecorderProperties, 9), SLOT(IDiscRecorder, SetRecorderProperties, 10),
        SLOT(IDiscRecorder, GetRecorderState, 11), SLOT(IDiscRecorder, OpenExclusive, 12),
        SLOT(IDiscRecorder, QueryMediaType, 13), SLOT(IDiscRecorder, QueryMediaInfo, 14), SLOT(IDiscRecorder, Eject, 15),
        SLOT(IDiscRecorder, Erase, 16), SLOT(IDiscRecorder, Close, 17),

        SLOT(IEnumDiscRecorders, Next, 3), SLOT(IEnumDiscRecorders, Skip, 4), SLOT(IEnumDiscRecorders, Reset, 5),
        SLOT(IEnumDiscRecorders, Clone, 6), SLOT(IEnumDiscMasterFormats, Next, 3),
        SLOT(IEnumDiscMasterFormats, Skip, 4), SLOT(IEnumDiscMasterFormats, Reset, 5),
        SLOT(IEnumDiscMasterFormats, Clone, 6),

        SLOT(IDiscMasterProgressEvents, QueryCancel, 3), SLOT(IDiscMasterProgressEvents, NotifyPnPActivity, 4),
        SLOT(IDiscMasterProgressEvents, NotifyAddProgress, 5), SLOT(IDiscMasterProgressEvents, NotifyBlockProgress, 6),
        SLOT(IDiscMasterProgressEvents, NotifyTrackProgress, 7), SLOT(IDiscMasterProgressEvents, NotifyPreparingBurn, 8),
        SLOT(IDiscMasterProgressEvents, NotifyClosingDisc, 9), SLOT(IDiscMasterProgressEvents, NotifyBurnComplete, 10),
        SLOT(IDiscMasterProgressEvents, NotifyEraseComplete, 11),

        SLOT(IJolietDiscMaster, GetTotalDataBlocks, 3), SLOT(IJolietDiscMaster, GetUsedDataBlocks, 4),
        SLOT(IJolietDiscMaster, GetDataBlockSize, 5), SLOT(IJolietDiscMaster, AddData, 6),
        SLOT(IJolietDiscMaster, GetJolietProperties, 7), SLOT(IJolietDiscMaster, SetJolietProperties, 8),

        SLOT(IRedbookDiscMaster, GetTotalAudioTracks, 3), SLOT(IRedbookDiscMaster, GetTotalAudioBlocks, 4),
        SLOT(IRedbookDiscMaster, GetUsedAudioBlocks, 5), SLOT(IRedbookDiscMaster, GetAvailableAudioTrackBlocks, 6),
        SLOT(IRedbookDiscMaster, GetAudioBlockSize, 7), SLOT(IRedbookDiscMaster, CreateAudioTrack, 8),
        SLOT(IRedbookDiscMaster, AddAudioTrackBlocks, 9), SLOT(IRedbookDiscMaster, CloseAudioTrack, 10),

        SLOT(IDiscMaster2, GetTypeInfoCount, 3), SLOT(IDiscMaster2, Invoke, 6), SLOT(IDiscMaster2, get__NewEnum, 7),
        SLOT(IDiscMaster2, get_Item, 8), SLOT(IDiscMaster2, get_Count, 9),
        SLOT(IDiscMaster2, get_IsSupportedEnvironment, 10),

        SLOT(IDiscRecorder2, EjectMedia, 7), SLOT(IDiscRecorder2, CloseTray, 8),
        SLOT(IDiscRecorder2, AcquireExclusiveAccess, 9), SLOT(IDiscRecorder2, ReleaseExclusiveAccess, 10),
        SLOT(IDiscRecorder2, DisableMcn, 11), SLOT(IDiscRecorder2, EnableMcn, 12),
        SLOT(IDiscRecorder2, InitializeDiscRecorder, 13), SLOT(IDiscRecorder2, get_ActiveDiscRecorder, 14),
        SLOT(IDiscRecorder2, get_VendorId, 15), SLOT(IDiscRecorder2, get_ProductId, 16),
        SLOT(IDiscRecorder2, get_ProductRevision, 17), SLOT(IDiscRecorder2, get_VolumeName, 18),
        SLOT(IDiscRecorder2, get_VolumePathNames, 19), SLOT(IDiscRecorder2, get_DeviceCanLoadMedia, 20),
        SLOT(IDiscRecorder2, get_LegacyDeviceNumber, 21), SLOT(IDiscRecorder2, get_SupportedFeaturePages, 22),
        SLOT(IDiscRecorder2, get_CurrentFeaturePages, 23), SLOT(IDiscRecorder2, get_SupportedProfiles, 24),
        SLOT(IDiscRecorder2, get_CurrentProfiles, 25), SLOT(IDiscRecorder2, get_SupportedModePages, 26),
        SLOT(IDiscRecorder2, get_ExclusiveAccessOwner, 27),

        SLOT(IDiscFormat2, IsRecorderSupported, 7), SLOT(IDiscFormat2, IsCurrentMediaSupported, 8),
        SLOT(IDiscFormat2, get_MediaPhysicallyBlank, 9), SLOT(IDiscFormat2, get_MediaHeuristicallyBlank, 10),
        SLOT(IDiscFormat2, get_SupportedMediaTypes, 11),

        SLOT(IDiscFormat2Data, put_Recorder, 12), SLOT(IDiscFormat2Data, get_Recorder, 13),
        SLOT(IDiscFormat2Data, put_BufferUnderrunFreeDisabled, 14),
        SLOT(IDiscFormat2Data, get_BufferUnderrunFreeDisabled, 15),
        SLOT(IDiscFormat2Data, put_PostgapAlreadyInImage, 16), SLOT(IDiscFormat2Data, get_PostgapAlreadyInImage, 17),
        SLOT(IDiscFormat2Data, get_CurrentMediaStatus, 18), SLOT(IDiscFormat2Data, get_WriteProtectStatus, 19),
        SLOT(IDiscFormat2Data, get_TotalSectorsOnMedia, 20), SLOT(IDiscFormat2Data, get_FreeSectorsOnMedia, 21),
        SLOT(IDiscFormat2Data, get_NextWritableAddress, 22),
        SLOT(IDiscFormat2Data, get_StartAddressOfPreviousSession, 23),
        SLOT(IDiscFormat2Data, get_LastWrittenAddressOfPreviousSession, 24),
        SLOT(IDiscFormat2Data, put_ForceMediaToBeClosed, 25), SLOT(IDiscFormat2Data, get_ForceMediaToBeClosed, 26),
        SLOT(IDiscFormat2Data, put_DisableConsumerDvdCompatibilityMode, 27),
        SLOT(IDiscFormat2Data, get_DisableConsumerDvdCompatibilityMode, 28),
        SLOT(IDiscFormat2Data, get_CurrentPhysicalMediaType, 29), SLOT(IDiscFormat2Data, put_ClientName, 30),
        SLOT(IDiscFormat2Data, get_ClientName, 31), SLOT(IDiscFormat2Data, get_RequestedWriteSpeed, 32),
        SLOT(IDiscFormat2Data, get_RequestedRotationTypeIsPureCAV, 33),
        SLOT(IDiscFormat2Data, get_CurrentWriteSpeed, 34),
        SLOT(IDiscFormat2Data, get_CurrentRotationTypeIsPureCAV, 35),
        SLOT(IDiscFormat2Data, get_SupportedWriteSpeeds, 36),
        SLOT(IDiscFormat2Data, get_SupportedWriteSpeedDescriptors, 37),
        SLOT(IDiscFormat2Data, put_ForceOverwrite, 38), SLOT(IDiscFormat2Data, get_ForceOverwrite, 39),
        SLOT(IDiscFormat2Data, get_MultisessionInterfaces, 40), SLOT(IDiscFormat2Data, Write, 41),
        SLOT(IDiscFormat2Data, CancelWrite, 42), SLOT(IDiscFormat2Data, SetWriteSpeed, 43),
    };
    // EXPECT_EQ carries on after a mismatch, so one run shows every misplaced member. A
    // declaration inserted mid-interface shows as a run of names each one too high. Only positions
    // are compared here, not parameter lists.
    for (const Member& m : members) EXPECT_EQ(m.slot, m.expected) << m.name;
}

}  // namespace
