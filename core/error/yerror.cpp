/*
 * Turns a message id or a given text into a box with a caption, a text and up to three buttons. A
 * constructor does the whole job: it fills the strings, may append the id, reads the settings and,
 * unless quiet, runs the box through Show. With a presenter set, the constructor taking an id at
 * most hands that id over and leaves the strings empty. The two setting flags are file-level state
 * shared by all instances, and Show and OnCommand rely on the unattended flag having been read
 * before.
 */
#include "core/error/yerror.h"

#include <string>

#include "core/error/messagebox.h"
#include "core/error/placeholder.h"
#include "core/module/framemodule.h"
#include "core/module/registry.h"
#include "framework/application.h"
#include "framework/inifile.h"
#include "framework/strlist.h"
#include "win16/kernel.h"
#include "win16/msgbox.h"

DEFINE_CLASS_IDENTITY(yError, cDialogDirector)

namespace {

uint16_t g_displayId = 1;
// Starts at 1, so a Show before the first ReadUnattended would open no box.
uint16_t g_unattended = 1;

// [BRNDBG] key as a flag; missing (or no profile object registered) gives ifMissing.
uint16_t ReadFlag(const char* key, uint16_t ifMissing) {
    cIniFile* ini = GetIniFile();
    int32_t v = 0;
    if (!ini || !ini->GetInt("BRNDBG", key, v)) return ifMissing;
    return v != 0 ? 1 : 0;
}

} // namespace

namespace {
yMessagePresenter g_presenter = nullptr;
} // namespace

void SetMessagePresenter(yMessagePresenter presenter) {
    g_presenter = presenter;
}

yError::yError(uint16_t id, int16_t quiet) : cDialogDirector(GetApplication()) {
    // Comes before the range check, so the presenter also gets ids outside 13035 to 13538.
    if (g_presenter) {
        if (quiet == 0) g_presenter(id);
        return;
    }
    if (!IsValidId(id)) {
        ReportBadId(id, quiet);
        return;
    }
    if (quiet == 0)
        ReadDisplayMessageID();
    else
        g_displayId = 0;
    LoadTexts(id);
    // List 13164 with the flag on gives "Data file error. (13164)"; a quiet object has cleared the
    // flag and keeps the bare text.
    if (g_displayId) AppendId(id);
    ReadUnattended();
    if (quiet == 0) Show();
}

yError::yError(const cString& text, const cString& title, int16_t quiet)
    : cDialogDirector(GetApplication()) {
    SetTextTo(text.Text());
    caption_.Assign(title.Text());
    labels_[0].Assign("OK");
    buttonCount_ = 1;
    if (quiet == 0)
        ReadDisplayMessageID();
    else
        g_displayId = 0;
    if (g_displayId) AppendId(0);
    ReadUnattended();
    if (quiet == 0) Show();
}

yError::~yError() = default;

void yError::SetTextTo(const std::string& text) {
    if (static_cast<int>(text.size()) > text_.Capacity())
        text_.SetCapacity(static_cast<int>(text.size()));
    text_.Assign(text.c_str());
}

// Both ends belong to the range. Passing does not mean that a list exists: 13102 passes and gets
// the default texts.
int16_t yError::IsValidId(uint16_t id) {
    return id >= kFirstId && id <= kLastId ? 1 : 0;
}

void yError::ReadDisplayMessageID() {
    g_displayId = ReadFlag("DisplayMessageID", 1);
}
void yError::ReadUnattended() {
    g_unattended = ReadFlag("YUNATTENDED", 0);
}
uint16_t yError::DisplayIdFlag() {
    return g_displayId;
}
uint16_t yError::UnattendedFlag() {
    return g_unattended;
}

// Fills the five fields from strings 13245 to 13249 of the list, taking each missing one from list
// 13244 at its id + 5. If the list itself is missing, buttonCount_ stays 0, and Show then offers
// one button with the default label "OK" (13252).
void yError::LoadTexts(uint16_t id) {
    buttonCount_ = 0;
    const yFrameModule* module = GetFrameModule();
    if (!module) return;
    cDynString* fields[5] = {&caption_, &text_, &labels_[0], &labels_[1], &labels_[2]};
    if (!module->HasStringList(id)) {
        // A message without a list shows the general defaults.
        for (int16_t k = 0; k < 5; ++k)
            module->LoadListString(kDefaultsList,
                                   static_cast<int16_t>(kCaption + kDefaultOffset + k), *fields[k]);
        return;
    }
    cMultiStringList list(*module, id);
    for (int16_t k = 0; k < 5; ++k) {
        auto sid = static_cast<int16_t>(kCaption + k);
        if (list.Has(sid)) {
            list.Get(sid, *fields[k]);
            // The last label found in the list sets the count: list 13185 has 13247 and 13248, so
            // k = 3 is the last hit and the count is 2.
            if (k >= 2) buttonCount_ = static_cast<int16_t>(k - 1);
        } else {
            module->LoadListString(kDefaultsList, static_cast<int16_t>(sid + kDefaultOffset),
                                   *fields[k]);
        }
    }
}

// Works like LoadTexts on the application's module, but learns of a missing string from the
// exception. The count is set only after a load that did not throw, so default labels do not raise
// it.
void yError::LoadTextsFromModule(uint16_t id) {
    buttonCount_ = 0;
    const cModule* module = ApplicationModule();
    cDynString* fields[5] = {&caption_, &text_, &labels_[0], &labels_[1], &labels_[2]};
    for (int16_t k = 0; k < 5; ++k) {
        auto sid = static_cast<int16_t>(kCaption + k);
        try {
            module->LoadListString(id, sid, *fields[k]);
            if (k >= 2) buttonCount_ = static_cast<int16_t>(k - 1);
        } catch (const xStringNotFound&) {
            module->LoadListString(kDefaultsList, static_cast<int16_t>(sid + kDefaultOffset),
                                   *fields[k]);
        }
    }
}

int16_t yError::AppendId(uint16_t id) {
    SetTextTo(std::string(text_.Text()) + " (" + std::to_string(id) + ")");
    return 1;
}

// A constructor that is not quiet has already run its box, so the mark has to be filled on a quiet
// object before Show is called.
void yError::ReplacePlaceholder(const cString& replacement, int16_t n) {
    std::string text = text_.Text();
    if (FillPlaceholder(text, replacement.Text(), n)) SetTextTo(text);
}

void yError::ReportBadId(uint16_t id, int16_t quiet) {
    std::string text = "yError has been given an error ID (%%1) that is out of Range.";
    FillPlaceholder(text, std::to_string(id).c_str(), 1);
    const char* caption = "ERROR MESSAGE - yError::yError";
    if (quiet) return;
    // Read for this report only: the library's flag belongs to the boxes of valid ids.
    if (ReadFlag("YUNATTENDED", 0)) {
        OutputDebugString((std::string(caption) + ": " + text + "\r\n").c_str());
        return;
    }
    MessageBox(0, text.c_str(), caption, MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL);
}

int16_t yError::Show() {
    int16_t kind = 0;
    int labels = 1;
    if (buttonCount_ == 2) {
        kind = 1;
        labels = 2;
    } else if (buttonCount_ == 3) {
        kind = 3;
        labels = 3;
    }
    yMessageBox box(caption_, text_, kind, -1);
    for (int i = 0; i < labels; ++i)
        box.SetButtonLabel(static_cast<int16_t>(i), labels_[i]);
    if (g_unattended) return kUnattendedAnswer;
    box.PlaceOnScreen();
    box.RunBox();
    return box.Result();
}

// Under the unattended flag every command becomes kOk. Otherwise 9979 and 9980 are mapped to kOk
// and kCancel, and other commands reach the base class unchanged.
int16_t yError::OnCommand(uint16_t command, uint16_t w1, uint16_t w2, uint16_t w3) {
    if (g_unattended)
        command = kOk;
    else if (command == 9979)
        command = kOk;
    else if (command == 9980)
        command = kCancel;
    return cDialogDirector::OnCommand(command, w1, w2, w3);
}

// The empty overrides keep the base class's versions from running.
void yError::Setup() {}
void yError::Shown() {}
void yError::Ending() {}
void yError::ItemChanged(uint16_t, uint16_t) {}
int16_t yError::ItemNotify(uint16_t, uint16_t, uint16_t) {
    return 0;
}
