// The window table behind USER's window functions (internal). The process-local table is the
// default; a table shared between the processes of a desktop can be put in its place.
#pragma once

#include <string>
#include <vector>

#include "win16/types.h"

namespace win16 {

struct WindowRecord {
    std::string className;
    std::string title;
    DWORD style = 0;
    HWND parent = 0;
    WNDPROC proc = nullptr; // null for a window of another process
    RECT rect{};
    bool visible = false;
    bool enabled = true;
    uint32_t enableChanges = 0; // counts the changes of enabled
    void* data = nullptr;
    LPVOID createParam = nullptr;
    HINSTANCE inst = 0;
    int id = 0; // a child's item id (the menu argument of CreateWindow)
};

class WindowTable {
public:
    virtual ~WindowTable() = default;
    // Enters a window; its handle, or 0 when no handle is free.
    virtual HWND Add(WindowRecord record) = 0;
    // The window's record, or null when the handle names no window.
    virtual WindowRecord* Find(HWND hwnd) = 0;
    virtual bool Remove(HWND hwnd) = 0;
    // The children of parent in handle order; parent 0 gives the top-level windows.
    virtual std::vector<HWND> Children(HWND parent) = 0;
    // Queues msg for the process that owns msg.hwnd; false when the window is gone or its
    // owner's queue is full.
    virtual bool Post(const MSG& msg) = 0;

    // What another process's window (proc null) is asked; its owner answers.
    enum class Remote : uint8_t { Send, Enable, IsEnabled, Destroy, GetClassWord, SetClassWord };
    // The owner's answer; 0 when the window is gone or its owner does not answer in time.
    virtual LRESULT Ask(HWND, Remote, UINT, WPARAM, LPARAM) { return 0; }
    // The title or another field of one of this process's top-level windows changed.
    virtual void Changed(HWND) {}
    // A task handle for a window (0 when it names none).
    virtual WORD TaskOf(HWND) { return 0; }
};

// The table in use.
WindowTable& Windows();
// Puts table in place of the one in use (not owned); null restores the process-local table.
void SetWindowTable(WindowTable* table);

// Answers what another process asks of one of this process's windows (windows.cpp).
LRESULT AnswerRemote(HWND hwnd, WindowTable::Remote op, UINT msg, WPARAM wParam, LPARAM lParam);

// The process's own queue (queue.cpp): appends msg, false when the queue is full.
bool QueueAppend(const MSG& msg);

} // namespace win16
