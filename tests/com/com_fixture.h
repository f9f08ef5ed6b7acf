// Fixtures of the COM layer tests: described machines, COM entered for the
// life of an object, owning interface pointers, staged streams.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/com/imapi.h"
#include "platform/com/testing.h"
#include "platform/machine/described/machine_file.h"
#include "tests/support/support.h"

namespace com_testing {

using testing_support::Bytes;
using testing_support::TempDir;

// Loads a machine file written into dir and makes it the machine.
inline void UseMachine(const TempDir& dir, const std::string& text) {
    std::string path = dir / "machine.conf";
    std::ofstream(path) << text;
    platform::machine::Machine m;
    std::string error;
    ASSERT_TRUE(platform::machine::LoadMachineFile(path, &m, &error)) << error;
    platform::machine::SetMachine(m);
}

// The description of the thread's error information, taken (in UTF-16's
// code units as bytes for ASCII); "" when there is none.
inline std::string TakeErrorDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "";
    BSTR text = nullptr;
    std::string out;
    if (info->GetDescription(&text) == S_OK)
        for (UINT i = 0; i < SysStringLen(text); ++i) out += static_cast<char>(text[i]);
    SysFreeString(text);
    info->Release();
    return out;
}

// The calling thread is in COM while the object lives.
class InCom {
public:
    explicit InCom(DWORD model = COINIT_APARTMENTTHREADED) : hr_(CoInitializeEx(nullptr, model)) {}
    ~InCom() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    HRESULT hr() const { return hr_; }

private:
    HRESULT hr_;
};

// Owns one reference.
template <class I>
class Ptr {
public:
    Ptr() = default;
    ~Ptr() { Reset(); }
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    I* operator->() const { return p_; }
    I* get() const { return p_; }
    I** out() {
        Reset();
        return &p_;
    }
    void** vout() { return reinterpret_cast<void**>(out()); }
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    I* p_ = nullptr;
};

inline std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Writes bytes into a stream in pieces of `piece` bytes.
inline void WriteAll(IStream* stream, const Bytes& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
        ULONG n = static_cast<ULONG>(std::min(piece, bytes.size() - at)), written = 0;
        ASSERT_EQ(stream->Write(bytes.data() + at, n, &written), S_OK);
        ASSERT_EQ(written, n);
    }
}

inline Bytes ReadAll(IStream* stream) {
    Bytes out;
    uint8_t chunk[70000];
    for (;;) {
        ULONG got = 0;
        EXPECT_EQ(stream->Read(chunk, sizeof chunk, &got), S_OK);
        if (got == 0) return out;
        out.insert(out.end(), chunk, chunk + got);
    }
}

// A temporary compound file with one stream per (name, bytes), written as the
// program stages files: STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 4-byte pieces.
inline void Stage(IStorage* storage, const std::string& name, const Bytes& bytes) {
    Ptr<IStream> stream;
    std::u16string wide = Widen(name);
    ASSERT_EQ(storage->CreateStream(wide.c_str(), 0x1011, 0, 0, stream.out()), S_OK) << name;
    WriteAll(stream.get(), bytes, 4);
}

inline LARGE_INTEGER Offset(int64_t n) {
    LARGE_INTEGER v;
    v.QuadPart = n;
    return v;
}

}  // namespace com_testing
