// Inside the CD job: what both burns share.
#pragma once

#include <cstdint>

#include "job/job_state.h"
#include "archive/texts.h"
#include "platform/com/com.h"

namespace cdburn {

// Stores a stage value for the status thread.
void StoreStage(SharedValue<int32_t>& stage, int32_t value);

// A burn's result from its start (nothing recorded, no failure) and at its end.
void BeginResult();
void EndResult(bool recorded);

// A worker's error box: archive text `message`, caption text 1006, error
// icon, OK only, no owner window. Blocks until the user has answered it.
// The result keeps `message`.
void ShowCdError(HANDLE archive, ResourceId message);

// The diagnostic line of a failed step, "Error: STEP (HRESULT)", on
// standard error. The result keeps the step, its status and what the failed
// call left as the thread's error information.
void PrintStepError(const char* step, HRESULT status);

// Owns one reference to a COM object.
template <class I>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    I* get() const { return object_; }
    I* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Gives up what it holds and hands out the place for a new reference.
    I** out() {
        Reset();
        return &object_;
    }
    void** vout() { return reinterpret_cast<void**>(out()); }
    void Reset() {
        if (object_) object_->Release();
        object_ = nullptr;
    }

private:
    I* object_ = nullptr;
};

}  // namespace cdburn
