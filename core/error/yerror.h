// yError: shows a message of the core library's catalogue (or a given text) in a yMessageBox.
//
// Settings of vl1.ini: [BRNDBG] DisplayMessageID (append the id to the text; on when missing)
// and [BRNDBG] YUNATTENDED (show no box; off when missing).
#pragma once

#include <cstdint>

#include "framework/dialog.h"
#include "framework/strings.h"

// A program that shows the library's messages its own way sets a presenter; yError(id) then
// hands the id to it instead of showing the catalogue's box. Null restores the catalogue.
using yMessagePresenter = void (*)(uint16_t id);
void SetMessagePresenter(yMessagePresenter presenter);

class yError : public cDialogDirector {
public:
    static constexpr uint16_t kFirstId = 13035;
    static constexpr uint16_t kLastId = 13538;
    static constexpr uint16_t kDefaultsList = 13244;
    static constexpr int16_t kCaption = 13245;
    static constexpr int16_t kText = 13246;
    static constexpr int16_t kButton1 = 13247;   // 13248, 13249 follow
    static constexpr int16_t kDefaultOffset = 5; // default of string s: s + 5 in list 13244
    static constexpr uint16_t kUnattendedAnswer = 2;

    // Shows message id (unless quiet) and returns once the box is closed.
    yError(uint16_t id, int16_t quiet);
    // Shows text under title with one "OK" button (unless quiet).
    yError(const cString& text, const cString& title, int16_t quiet);
    ~yError() override;

    // Runs the box; the pressed button's command value (2 without a box under YUNATTENDED).
    int16_t Show();
    void LoadTexts(uint16_t id);
    void LoadTextsFromModule(uint16_t id);
    int16_t AppendId(uint16_t id);
    void ReplacePlaceholder(const cString& replacement, int16_t n);
    void ReportBadId(uint16_t id, int16_t quiet);
    static int16_t IsValidId(uint16_t id);
    static void ReadDisplayMessageID();
    static void ReadUnattended();
    static uint16_t DisplayIdFlag();
    static uint16_t UnattendedFlag();

    int16_t OnCommand(uint16_t command, uint16_t w1, uint16_t w2, uint16_t w3) override;
    void Setup() override;
    void Shown() override;
    void Ending() override;
    void ItemChanged(uint16_t item, uint16_t how) override;
    int16_t ItemNotify(uint16_t item, uint16_t code, uint16_t value) override;

    int16_t ButtonCount() const { return buttonCount_; }
    const cDynString& Caption() const { return caption_; }
    const cDynString& Text() const { return text_; }
    const cDynString& Label(int i) const { return labels_[i]; } // 0 to 2

    DECLARE_CLASS_IDENTITY()

private:
    void Finish(int16_t quiet); // the steps after the texts are in place
    void SetTextTo(const std::string& text);

    int16_t buttonCount_ = 0;
    cDynString caption_;
    cDynString text_;
    cDynString labels_[3];
};
