// User-interface calls the program makes outside its dialog: message boxes.
#pragma once

#include "platform/win32/base.h"

#ifndef _WIN32  // <windows.h> declares these on Windows
struct HWND__;
using HWND = HWND__*;

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONMASK = 0x000000F0;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
#endif  // !_WIN32

namespace platform {

// The window backend shows message boxes; until one is installed a box is
// written to standard output as a transcript line and answered with its
// first button.
using MessageBoxHandler = int (*)(HWND owner, const char* text, const char* caption, UINT type);
void SetMessageBoxHandler(MessageBoxHandler handler);

// "[box] CAPTION | TEXT | BUTTONS -> ANSWER", the transcript form of a box.
void PrintBoxTranscript(const char* text, const char* caption, UINT type, int answer);

}  // namespace platform
