// Owning holders of the disc-recording service objects. Each holds one
// interface pointer (null until the object is obtained) and the status of its
// last call; going out of scope it gives its object up, the disc master and
// recorder holders closing theirs first. A call that fails, or faults instead
// of returning, answers false.
#pragma once

#include <string>

#include "platform/com/imapi.h"

class RecorderRef;

// The shell's CD burning object.
class CdBurnRef {
public:
    CdBurnRef();
    ~CdBurnRef();
    CdBurnRef(const CdBurnRef&) = delete;
    CdBurnRef& operator=(const CdBurnRef&) = delete;

    // Whether the machine has a recordable drive.
    bool HasRecordable();

    ICDBurn* object = nullptr;
    HRESULT status = S_OK;
};

// The older disc master.
class DiscMasterRef {
public:
    DiscMasterRef();
    ~DiscMasterRef();
    DiscMasterRef(const DiscMasterRef&) = delete;
    DiscMasterRef& operator=(const DiscMasterRef&) = delete;

    bool Open();
    // Nothing to do when the holder is empty.
    void Close();
    // Asks for up to `count` format identifiers into `formats`; returns how
    // many came back, 0 on failure.
    int ProbeFormats(int count, IID* formats);
    // Makes the recorder that `recorder` holds the active one.
    bool SelectRecorder(RecorderRef& recorder);

    IDiscMaster* object = nullptr;
    HRESULT status = S_OK;
};

// One recorder of the enumeration.
class RecorderRef {
public:
    RecorderRef() = default;
    ~RecorderRef();
    RecorderRef(const RecorderRef&) = delete;
    RecorderRef& operator=(const RecorderRef&) = delete;

    // The recorder's device path in the ANSI code page; empty on failure.
    std::string DevicePath();
    // Gives up the recorder: Close, then Release.
    void Reset();

    IDiscRecorder* object = nullptr;
    HRESULT status = S_OK;
};

// The recorder enumerator of an opened disc master; empty when the disc
// master cannot enumerate.
class RecorderEnumRef {
public:
    explicit RecorderEnumRef(DiscMasterRef& master);
    ~RecorderEnumRef();
    RecorderEnumRef(const RecorderEnumRef&) = delete;
    RecorderEnumRef& operator=(const RecorderEnumRef&) = delete;

    // Gives up what `target` holds, then fetches the next recorder into it;
    // true only when exactly one came back.
    bool NextRecorder(RecorderRef& target);

    IEnumDiscRecorders* object = nullptr;
    HRESULT status = S_OK;
};

// The Joliet disc master of an opened disc master; empty when it refuses.
class JolietMasterRef {
public:
    explicit JolietMasterRef(DiscMasterRef& master);
    ~JolietMasterRef();
    JolietMasterRef(const JolietMasterRef&) = delete;
    JolietMasterRef& operator=(const JolietMasterRef&) = delete;

    IJolietDiscMaster* object = nullptr;
    HRESULT status = S_OK;
};
