// Common controls of the class library: the progress bar.
#pragma once

#include "platform/afx/afxwin.h"

class CProgressCtrl : public CWnd {
public:
    // PBM_SETRANGE: 16-bit bounds.
    void SetRange(short nLower, short nUpper);
    void GetRange(int& nLower, int& nUpper) const;
    // PBM_SETPOS; returns the previous position. The position is kept inside
    // the range.
    int SetPos(int nPos);
    int GetPos() const;
};
