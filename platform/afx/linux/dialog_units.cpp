// Dialog units to pixels: MulDiv, which the window calls and the backends
// scale by, and a backend's screen rectangle of a window from its base units.
#include <cstdint>

#include "platform/afx/linux/model.h"

int MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0) return -1;
    long long product = static_cast<long long>(nNumber) * nNumerator;
    long long half = (nDenominator < 0 ? -static_cast<long long>(nDenominator) : nDenominator) / 2;
    // Rounded half away from zero.
    bool negative = (product < 0) != (nDenominator < 0);
    long long magnitude = (product < 0 ? -product : product) + half;
    long long result = magnitude / (nDenominator < 0 ? -static_cast<long long>(nDenominator) : nDenominator);
    if (negative) result = -result;
    if (result > INT32_MAX || result < INT32_MIN) return -1;
    return static_cast<int>(result);
}

namespace platform::afx {

bool BackendImpl::ScreenRect(const Window& w, RECT* rect) {
    int bx = 0, by = 0;
    BaseUnits(&bx, &by);
    int left = w.kind == Kind::Dialog ? 0 : MulDiv(w.x, bx, 4);
    int top = w.kind == Kind::Dialog ? 0 : MulDiv(w.y, by, 8);
    *rect = RECT{left, top, left + MulDiv(w.cx, bx, 4), top + MulDiv(w.cy, by, 8)};
    return true;
}

}  // namespace platform::afx
