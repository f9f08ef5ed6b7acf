// Inside the layer: enumerators over a snapshot of items, for the IEnum*
// interfaces (Next, Skip, Reset, Clone).
#pragma once

#include <algorithm>
#include <vector>

#include "platform/com/linux/object.h"

namespace platform::com {

// Traits::Make(item, out) fills one element handed out by Next, false when
// memory runs out; Traits::Discard(out) takes one back.
template <class Interface, class Item, class Element, class Traits>
class SnapshotEnum final : public ComObject<Interface> {
public:
    explicit SnapshotEnum(std::vector<Item> items, size_t next = 0) : items_(std::move(items)), next_(next) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG count, Element* out, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!out || (count != 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        for (; n < count && next_ < items_.size(); ++n, ++next_) {
            if (!Traits::Make(items_[next_], &out[n])) {
                while (n > 0) Traits::Discard(&out[--n]);
                return E_OUTOFMEMORY;
            }
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        size_t left = items_.size() - next_;
        next_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Interface** out) override {
        return Deliver<Interface>(NewObject<SnapshotEnum>(items_, next_), out);
    }

private:
    ~SnapshotEnum() override = default;
    std::vector<Item> items_;
    size_t next_;
};

}  // namespace platform::com
