// cDialogDirector: runs a dialog built from a view resource and keeps its result.
#pragma once

#include "framework/module.h"
#include "framework/object.h"
#include "framework/view.h"

class cDialogDirector : public cObject {
public:
    // The framework's commands that end a dialog.
    static constexpr uint16_t kOk = 2;
    static constexpr uint16_t kCancel = 3;

    // A director without a window of its own.
    explicit cDialogDirector(cObject* supervisor);
    // A director of the dialog window of view resource viewId of module (no window when the
    // module has no such resource or it is not a dialog window).
    cDialogDirector(cObject* supervisor, cWindow* owner, const cModule* module, uint16_t viewId);
    ~cDialogDirector() override;
    cDialogDirector(const cDialogDirector&) = delete;
    cDialogDirector& operator=(const cDialogDirector&) = delete;

    cObject* Supervisor() const { return supervisor_; }
    cWindow* Owner() const { return owner_; }
    const cModule* Module() const { return module_; }
    cDialogWindow* Window() const { return window_; }
    cView* Item(uint16_t id) const { return window_ ? window_->FindItem(id) : nullptr; }

    int16_t Result() const { return result_; }
    void SetResult(int16_t result) { result_ = result; }

    // Commands kOk and kCancel set the result and end the dialog when CanClose allows it;
    // others go to the supervisor when it is a director. Returns the handled flag.
    virtual int16_t OnCommand(uint16_t command, uint16_t w1, uint16_t w2, uint16_t w3);
    virtual bool CanClose();
    // Shows the window; a modal one runs until a command ends it (result kCancel when it is
    // closed otherwise).
    virtual void Run();
    // Centres the window horizontally on the screen, one third of the free height from the top.
    void PlaceOnScreen();
    // Sets the result, hides the window and ends its modal run.
    void EndDialog(int16_t result);

    // Hooks around a run and for item notifications; empty here.
    virtual void Setup();
    virtual void Shown();
    virtual void Ending();
    virtual void ItemChanged(uint16_t item, uint16_t how);
    virtual int16_t ItemNotify(uint16_t item, uint16_t code, uint16_t value);

    DECLARE_CLASS_IDENTITY()

private:
    cObject* supervisor_;
    cWindow* owner_ = nullptr;
    const cModule* module_ = nullptr;
    cDialogWindow* window_ = nullptr; // owned
    int16_t result_ = kCancel;
};
