// Basic types of the 16-bit platform: handles and message parameters keep their 16-bit widths.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint16_t;
using BOOL = int16_t;
using LONG = int32_t;
using HANDLE = uint16_t;
using HWND = uint16_t;
using HINSTANCE = uint16_t;
using HMODULE = uint16_t;
using HMENU = uint16_t;
using HTASK = uint16_t;
using HGLOBAL = uint16_t;
using WPARAM = uint16_t;
using LPARAM = int32_t;
using LRESULT = int32_t;
using ATOM = uint16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using FARPROC = void (*)();

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT, DWORD);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

inline constexpr WORD LOWORD(DWORD v) {
    return static_cast<WORD>(v & 0xFFFF);
}
// A negative LPARAM converts to DWORD modulo 2^32, so its bits survive and the shift brings in
// zeros: -2147483647 (0x80000001) gives 0x8000 here and 1 from LOWORD.
inline constexpr WORD HIWORD(DWORD v) {
    return static_cast<WORD>(v >> 16);
}
inline constexpr BYTE LOBYTE(WORD v) {
    return static_cast<BYTE>(v & 0xFF);
}
inline constexpr BYTE HIBYTE(WORD v) {
    return static_cast<BYTE>(v >> 8);
}
inline constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
    // Widening hi to DWORD before the shift matters: a WORD promotes to signed int, where 0x8000
    // << 16 would reach the sign bit. A hi of 0x8000 or more makes the result negative.
    return static_cast<LPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}
inline constexpr DWORD MAKELONG(WORD lo, WORD hi) {
    return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
}

// An integer resource or ordinal passed where a name is expected.
inline LPCSTR MAKEINTRESOURCE(WORD id) {
    // Zero-extension keeps every id below 0x10000, the range IS_INTRESOURCE tests for. The result
    // carries a number and must not be dereferenced.
    return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCSTR p) {
    // A null pointer also passes, as id 0.
    return reinterpret_cast<uintptr_t>(p) < 0x10000;
}

struct POINT {
    int16_t x;
    int16_t y;
};

struct RECT {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
