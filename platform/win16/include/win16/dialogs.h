// Modeless dialogs from dialog resources, and their items.
//
// A dialog resource (type 5) is laid out little-endian as: u32 style, i16 x y cx cy (dialog
// units), u16 point size, font name and caption (NUL-terminated texts), u16 item count, then
// per item: i16 id, i16 x y cx cy, u32 style, class name and text (NUL-terminated).
#pragma once

#include "win16/types.h"

using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr WORD RT_DIALOG = 5;

enum : DWORD {
    DS_MODALFRAME = 0x0080,
    WS_GROUP = 0x00020000,
    WS_TABSTOP = 0x00010000,
    SS_LEFT = 0x0000,
    SS_CENTER = 0x0001,
    BS_DEFPUSHBUTTON = 0x0001,
};

// Creates the dialog of resource name in inst's module; it shows itself when its style has
// WS_VISIBLE. WM_INITDIALOG reaches proc once the items exist. 0 when the resource is missing
// or malformed.
HWND CreateDialog(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc);
HWND GetDlgItem(HWND dlg, int id);
void SetDlgItemText(HWND dlg, int id, LPCSTR text);
int GetDlgItemText(HWND dlg, int id, LPSTR buf, int size);

// Procedure instances are the procedures themselves here.
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE inst);
void FreeProcInstance(FARPROC proc);
