// yMessageBox: the system's message box, built from the box resources of a module: dialog
// window 10187 (holding pane 10188 for the buttons and text item 10189), button prototype
// 10186 and the templates 13645 to 13650.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/dialog.h"
#include "framework/strings.h"

class yMessageBox : public cDialogDirector {
public:
    static constexpr uint16_t kButtonView = 10186;
    static constexpr uint16_t kWindowView = 10187;
    static constexpr uint16_t kPaneItem = 10188;
    static constexpr uint16_t kTextItem = 10189;
    static constexpr int kTextWidth = 168;
    static constexpr int kTextToBottom = 38; // below the text, for the buttons
    static constexpr int16_t kButtonGap = 4;
    static constexpr int16_t kRowMargin = 10;

    // Supervisor: the registered application; owner: its main window; module: its module.
    yMessageBox(int16_t kind, int16_t defaultResult);
    yMessageBox(const cString& caption, const cString& text, int16_t kind, int16_t defaultResult);
    yMessageBox(cObject* supervisor, cWindow* owner, const cModule* module, int16_t kind,
                int16_t defaultResult);
    ~yMessageBox() override;

    // The template number of a box kind: 0 -> 13650, 1..5 -> 13645..13649, others themselves.
    static uint16_t TemplateOf(int16_t kind);

    int16_t BuildFromTemplate(cObject* supervisor, cWindow* owner, const cModule* module,
                              int16_t kind, int16_t defaultResult);
    int16_t OnCommand(uint16_t command, uint16_t w1, uint16_t w2, uint16_t w3) override;
    virtual int16_t SetButtonLabel(int16_t index, const cString& label);
    virtual int16_t SetButtonLabelById(uint16_t item, const cString& label);
    void SetText(const cString& text);
    void SetCaption(const cString& caption);
    int16_t PlaceButton(cPushButton* button, int16_t unused, int16_t gap);
    int16_t CentreButtons(int16_t margin);
    int16_t ReplaceTextPlaceholder(const cString& replacement, int16_t n);
    int16_t IsButtonCommand(uint16_t command) const;
    // Runs the box; without it (the application's no-dialog word is 1) the result is the
    // default result.
    void RunBox();
    void Run() override { RunBox(); }

    int16_t DefaultResult() const { return defaultResult_; }
    const std::vector<cPushButton*>& Buttons() const { return buttons_; }
    RECT PrototypeFrame() const { return prototype_; }
    uint16_t Margin() const { return margin_; }

    void Setup() override;
    void Shown() override;
    void Ending() override;
    void ItemChanged(uint16_t item, uint16_t how) override;
    int16_t ItemNotify(uint16_t item, uint16_t code, uint16_t value) override;

    DECLARE_CLASS_IDENTITY()

private:
    RECT prototype_{};
    std::vector<cPushButton*> buttons_; // owned by the dialog window
    uint16_t margin_ = 0;
    int16_t defaultResult_;
};

// The module object of the registered application's instance (kept for the process).
const cModule* ApplicationModule();
