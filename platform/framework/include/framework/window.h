// Framework windows: objects behind window handles.
#pragma once

#include "framework/object.h"
#include "win16/user.h"

class cWindow : public cObject {
public:
    cWindow() = default;
    ~cWindow() override;
    cWindow(const cWindow&) = delete;
    cWindow& operator=(const cWindow&) = delete;

    HWND Handle() const { return hwnd_; }
    // Creates the window of a class registered with cWindow::Procedure.
    bool Create(const char* className, const char* title, DWORD style, HWND parent = 0);
    void Destroy();

    // The window procedure of every framework class: forwards to the object's OnMessage.
    static LRESULT Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static bool RegisterFrameworkClass(const char* className);

    DECLARE_CLASS_IDENTITY()

protected:
    virtual LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);

private:
    HWND hwnd_ = 0;
};

// The application's frame window, of class "BCL:FRAMECLASS".
class cFrameWindow : public cWindow {
public:
    static constexpr const char* kClassName = "BCL:FRAMECLASS";
    explicit cFrameWindow(const char* title);
    DECLARE_CLASS_IDENTITY()
};
