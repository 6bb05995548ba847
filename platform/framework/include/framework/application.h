// The framework application: main window, message loop and chores.
#pragma once

#include <exception>
#include <vector>

#include "framework/chore.h"
#include "framework/exception.h"
#include "framework/object.h"
#include "framework/window.h"

class cApplication : public cObject {
public:
    cApplication(const char* name, HINSTANCE instance, const char* commandLine);
    ~cApplication() override;

    static cApplication* Current(); // the last application constructed that still exists

    const char* Name() const { return name_.c_str(); }
    HINSTANCE Instance() const { return instance_; }
    const char* CommandLine() const { return commandLine_.c_str(); }

    cWindow* MainWindow() const { return mainWindow_; }
    void SetMainWindow(cWindow* w) { mainWindow_ = w; }

    // Chores are not owned: their owners remove them before deleting them.
    void AddChore(cChore* chore);
    void RemoveChore(cChore* chore);
    bool HasChore(const cChore* chore) const;

    // The message loop: until WM_QUIT, whose wParam it returns.
    int Run();
    // One turn of the loop without blocking: urgent chores, one message or an idle pass.
    // Returns false once WM_QUIT was taken.
    bool Step();
    // The longest the loop may block now (the idle chores' smallest wait).
    DWORD IdleWait() const;

    // A window procedure, timer, watch callback or chore let an exception out; the loop goes on.
    // Exceptions of other types arrive as an xGeneral with their text. The default writes it to
    // the debugger output.
    virtual void OnException(const xGeneral& e);

    // The no-dialog word: non-zero while message boxes are not to be shown.
    uint16_t noDialog = 0;

    DECLARE_CLASS_IDENTITY()

private:
    class Pump;
    void HandleException(std::exception_ptr e);
    bool RunIdle();
    void RunOneShots(cChore::Kind kind);

    std::string name_;
    HINSTANCE instance_;
    std::string commandLine_;
    cWindow* mainWindow_ = nullptr;
    std::vector<cChore*> chores_;
    cApplication* previous_;
    bool quit_ = false;
    int exitCode_ = 0;
};
