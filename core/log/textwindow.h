// yTextWindow: the log window, a top-level window captioned "Log Window" holding one read-only,
// multi-line edit control with everything the log sent to it (the newest 32,765 characters,
// cut at a line start). While its log exists the window refuses to close; afterwards it keeps
// its text and closes normally, and deletes itself when its window is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "core/sched/yobject.h"
#include "framework/application.h"

class yTextWindow : public yObject {
public:
    static constexpr uint16_t kView = 9819;
    static constexpr uint16_t kEditId = 9822;
    static constexpr uint32_t kEditStyle = 0xB000C4; // border, scroll bars, multi-line, autoscroll
    static constexpr size_t kTextLimit = 32765;

    // The window is made at once; *owner (the log's pointer to it) is cleared when it dies.
    yTextWindow(cApplication* supervisor, yTextWindow** owner = nullptr);
    ~yTextWindow() override;
    yTextWindow(const yTextWindow&) = delete;
    yTextWindow& operator=(const yTextWindow&) = delete;

    void CreateView();
    // The edit control's text := the text buffer; a view at the last line follows the end,
    // any other keeps its first visible line.
    void ShowBuffer();
    // Scrolls the edit control to line 1, column 1 and shows the window.
    void ShowAtTop();
    // Appends to the text buffer, dropping the oldest whole lines beyond the limit.
    void Append(const char* text, size_t length);
    // A close request for window: honoured (the window destroyed, 1) only once closable.
    int16_t WindowClosing(HWND window);
    // The log is gone: the window may close, and nothing clears the log's pointer any more.
    void SetClosable();
    bool IsClosable() const { return closable_ != 0; }

    HWND Window() const { return window_; }
    HWND Edit() const { return edit_; }
    const std::string& Buffer() const { return buffer_; }

    DECLARE_CLASS_IDENTITY()

    // The window procedure of the log window's class.
    static LRESULT Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

private:
    friend yTextWindow* yTextWindow_Construct(cApplication*, void*);
    friend void yTextWindow_Destruct(yTextWindow*, uint16_t);
    // The window is gone: the object ends, its memory freed when it was allocated for it.
    void Dispose();

    bool ownsMemory_ = true; // made with new (false: in the memory a caller gave)
    HWND window_ = 0;
    HWND edit_ = 0;
    std::string buffer_;
    int16_t closable_ = 0;
    cApplication* supervisor_;
    yTextWindow** owner_;
};

// The log window's entry points by ordinal (CORESVC): construction in memory or (null) new
// memory, destruction (flags bit 0: free the memory), the window's building, the text and the
// scrolling, the close request, the class identity, and DebugHook, which does nothing.
yTextWindow* yTextWindow_Construct(cApplication* supervisor, void* memory);
void yTextWindow_Destruct(yTextWindow* self, uint16_t flags);
void yTextWindow_CreateView(yTextWindow* self);
void yTextWindow_ShowBuffer(yTextWindow* self);
void yTextWindow_ShowAtTop(yTextWindow* self);
int16_t yTextWindow_WindowClosing(yTextWindow* self, HWND window);
cObject* yTextWindow_IsA(yTextWindow* self, const cClassRecord* record);
const cClassRecord* yTextWindow_ClassId(const yTextWindow* self);
void DebugHook(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t);
