/*
 * Builds a modal message box from a numbered resource template and returns the command of the
 * button that closed it. The constructor creates a row of push buttons, then sets caption and
 * text, and each step resizes the window to fit. The row is kept in buttons_, left to right;
 * placing, labelling and command handling all rely on that order. Callers may change labels or
 * text after construction and then call RunBox, which stores the default result before it shows
 * anything.
 */
#include "core/error/messagebox.h"

#include <algorithm>
#include <map>
#include <memory>

#include "core/error/msgboxres.h"
#include "core/error/placeholder.h"
#include "core/module/registry.h"
#include "framework/application.h"

DEFINE_CLASS_IDENTITY(yMessageBox, cDialogDirector)

namespace {

// Shifts sideways only; width, top and bottom are kept.
RECT Moved(RECT r, int dx) {
    r.left = static_cast<int16_t>(r.left + dx);
    r.right = static_cast<int16_t>(r.right + dx);
    return r;
}

cWindow* MainWindow() {
    cApplication* app = GetApplication();
    return app ? app->MainWindow() : nullptr;
}

} // namespace

const cModule* ApplicationModule() {
    // One module object for each instance handle, kept until the process ends. Callers get a
    // borrowed pointer and must not delete it. The application's own handle is preferred, with
    // GetInstance as the fallback.
    static std::map<HINSTANCE, std::unique_ptr<cModule>> modules;
    cApplication* app = GetApplication();
    HINSTANCE inst = app && app->Instance() ? app->Instance() : GetInstance();
    auto& m = modules[inst];
    if (!m) m = std::make_unique<cModule>(inst);
    return m.get();
}

yMessageBox::yMessageBox(int16_t kind, int16_t defaultResult)
    : yMessageBox(GetApplication(), MainWindow(), ApplicationModule(), kind, defaultResult) {}

yMessageBox::yMessageBox(const cString& caption, const cString& text, int16_t kind,
                         int16_t defaultResult)
    : yMessageBox(kind, defaultResult) {
    // The template's caption and text are already in place by now, so these calls replace them and
    // resize the window for the new text.
    SetCaption(caption);
    SetText(text);
}

// With defaultResult -1 the result starts as kCancel, and BuildFromTemplate replaces it by the
// first button's command. If the build stops early, kCancel stays.
yMessageBox::yMessageBox(cObject* supervisor, cWindow* owner, const cModule* module, int16_t kind,
                         int16_t defaultResult)
    : cDialogDirector(supervisor, owner, module, kWindowView),
      defaultResult_(defaultResult == -1 ? static_cast<int16_t>(kCancel) : defaultResult) {
    BuildFromTemplate(supervisor, owner, module, kind, defaultResult);
}

yMessageBox::~yMessageBox() = default;

// Kinds 0 to 5 are short names for stock templates, and 0 is out of sequence with the others. Any
// other kind is itself the template number, so 13700 gives 13700.
uint16_t yMessageBox::TemplateOf(int16_t kind) {
    switch (kind) {
    case 0:
        return 13650;
    case 1:
        return 13645;
    case 2:
        return 13646;
    case 3:
        return 13647;
    case 4:
        return 13648;
    case 5:
        return 13649;
    default:
        return static_cast<uint16_t>(kind);
    }
}

int16_t yMessageBox::BuildFromTemplate(cObject*, cWindow*, const cModule* module, int16_t kind,
                                       int16_t defaultResult) {
    cDialogWindow* window = Window();
    if (!window || !module) return 0;
    cView* pane = window->FindItem(kPaneItem);
    if (!pane) return 0;
    yMsgboxRes res(*module, TemplateOf(kind));
    int16_t count = 0;
    if (!res.GetButtonCount(&count)) return 0;
    uint16_t value = 0;
    cDynString label(yMsgboxRes::kLabelSize);
    for (int16_t i = 0; i < count; ++i) {
        cView* v = module->CreateView(kButtonView, pane, this);
        auto* button = dynamic_cast<cPushButton*>(v);
        if (!button) {
            // The view is not in buttons_ yet, so it is deleted here; deleting null is harmless.
            delete v;
            return 0;
        }
        // Hidden while the row is built, because each further button moves the earlier ones; all
        // are shown together below.
        button->Show(false);
        // Taken from the first button before a label resizes it: its frame sets the least width of
        // every button, and the width of "n" the margin beside a label.
        if (buttons_.empty()) {
            prototype_ = button->Frame();
            margin_ = static_cast<uint16_t>(button->Font().TextWidth("n"));
        }
        res.GetButton(i, &value, &label);
        button->SetCommand(value);
        // Must come before SetButtonLabel, which finds the button by its index in buttons_.
        PlaceButton(button, -1, kButtonGap);
        SetButtonLabel(i, label);
    }
    cDynString caption(yMsgboxRes::kCaptionSize), text(yMsgboxRes::kTextSize);
    res.GetCaption(&caption);
    SetCaption(caption);
    res.GetText(&text);
    SetText(text);
    for (cPushButton* b : buttons_)
        b->Show(true);
    // The caller gave no default, so the leftmost button's command becomes the result when no
    // button is pressed.
    if (defaultResult == -1 && !buttons_.empty())
        defaultResult_ = static_cast<int16_t>(buttons_.front()->Command());
    // Last, because labels and text have changed the window's size up to here.
    PlaceOnScreen();
    return 1;
}

// Puts the button to the right of the last one, with that one's top and bottom but its own width.
// With a last right edge of 100, a gap of 8 and a width of 60 it spans 108 to 168. The first
// button keeps its template position until the row is centred.
int16_t yMessageBox::PlaceButton(cPushButton* button, int16_t, int16_t gap) {
    if (!button) return 0;
    if (!buttons_.empty()) {
        RECT last = buttons_.back()->Frame();
        RECT f;
        f.left = static_cast<int16_t>(last.right + gap);
        f.right = static_cast<int16_t>(f.left + button->Width());
        f.top = last.top;
        f.bottom = last.bottom;
        button->SetFrame(f, false);
    }
    buttons_.push_back(button);
    return CentreButtons(kRowMargin);
}

// Centres the row, widening the window when row and margins do not fit. For a frame from 100 to
// 300, a row of 220 and a margin of 10, needed is 340: the right edge moves there and the row
// starts at 10. A row of 200 in a width of 300 needs no widening and starts at 50.
int16_t yMessageBox::CentreButtons(int16_t margin) {
    if (buttons_.empty()) return 1;
    int row = buttons_.back()->Frame().right - buttons_.front()->Frame().left;
    if (row < 0) return 0;
    cDialogWindow* window = Window();
    if (!window) return 0;
    RECT wf = window->Frame();
    int needed = wf.left + row + 2 * margin;
    bool widened = needed > wf.right;
    if (widened) {
        wf.right = static_cast<int16_t>(needed);
        window->SetFrame(wf, true);
    }
    int start = widened ? margin : (window->Width() - row) / 2;
    if (buttons_.front()->Frame().left != start) {
        // The gaps are noted before a button moves, since they can no longer be measured once the
        // frames change.
        std::vector<int> gaps;
        for (size_t i = 0; i + 1 < buttons_.size(); ++i)
            gaps.push_back(buttons_[i + 1]->Frame().left - buttons_[i]->Frame().right);
        int x = start;
        for (size_t i = 0; i < buttons_.size(); ++i) {
            RECT f = buttons_[i]->Frame();
            buttons_[i]->SetFrame(Moved(f, x - f.left), false);
            x = buttons_[i]->Frame().right + (i < gaps.size() ? gaps[i] : 0);
        }
    }
    return 1;
}

// Fits the button to its label, but never below the first button's template width: a text of 50
// with margins of 6 needs 62, and a template width of 75 wins. The later buttons and the window's
// right edge shift by the same difference, so gaps and the space right of the row stay equal. A
// shorter label shifts them left.
int16_t yMessageBox::SetButtonLabel(int16_t index, const cString& label) {
    if (index < 0 || static_cast<size_t>(index) >= buttons_.size()) return 0;
    cPushButton* button = buttons_[static_cast<size_t>(index)];
    int width = button->Font().TextWidth(label.Text()) + 2 * margin_;
    int protoWidth = prototype_.right - prototype_.left;
    if (protoWidth > width) width = protoWidth;
    if (button->Width() != width) {
        int before = button->Width();
        RECT f = button->Frame();
        f.right = static_cast<int16_t>(f.left + width);
        button->SetFrame(f, true);
        // Measured from the button after SetFrame, so the others follow the width it really has.
        int delta = button->Width() - before;
        for (size_t k = static_cast<size_t>(index) + 1; k < buttons_.size(); ++k)
            buttons_[k]->SetFrame(Moved(buttons_[k]->Frame(), delta), true);
        cDialogWindow* window = Window();
        if (!window) return 0;
        RECT wf = window->Frame();
        wf.right = static_cast<int16_t>(wf.right + delta);
        window->SetFrame(wf, true);
    }
    button->SetTitle(label.Text());
    return 1;
}

// Accepts only a button of the row; another push button in the dialog gives 0.
int16_t yMessageBox::SetButtonLabelById(uint16_t item, const cString& label) {
    auto* button = dynamic_cast<cPushButton*>(Item(item));
    if (!button) return 0;
    auto it = std::find(buttons_.begin(), buttons_.end(), button);
    if (it == buttons_.end()) return 0;
    return SetButtonLabel(static_cast<int16_t>(it - buttons_.begin()), label);
}

// The text keeps a fixed width and grows downwards. The window's height is computed afresh from
// the item's height, not added to, so repeated calls do not make the box creep larger.
void yMessageBox::SetText(const cString& text) {
    auto* item = dynamic_cast<cDrawText*>(Item(kTextItem));
    cDialogWindow* window = Window();
    if (!item || !window) return;
    int height = item->Font().TextHeight(text.Text(), kTextWidth, true);
    RECT f = item->Frame();
    f.right = static_cast<int16_t>(f.left + kTextWidth);
    f.bottom = static_cast<int16_t>(f.top + height);
    item->SetFrame(f, true);
    item->SetText(text.Text());
    RECT wf = window->Frame();
    wf.bottom = static_cast<int16_t>(wf.top + item->Height() + kTextToBottom);
    window->SetFrame(wf, true);
}

void yMessageBox::SetCaption(const cString& caption) {
    if (cDialogWindow* window = Window()) window->SetTitle(caption.Text());
}

// Works on the text now shown, so several placeholders can be filled by successive calls, and
// SetText refits the box each time. The result is 1 even when nothing was replaced.
int16_t yMessageBox::ReplaceTextPlaceholder(const cString& replacement, int16_t n) {
    auto* item = dynamic_cast<cDrawText*>(Item(kTextItem));
    std::string text = item ? item->Text() : std::string();
    FillPlaceholder(text, replacement.Text(), n);
    cDynString s(static_cast<int>(text.size()));
    s.Assign(text.c_str());
    SetText(s);
    return 1;
}

int16_t yMessageBox::IsButtonCommand(uint16_t command) const {
    for (const cPushButton* b : buttons_)
        if (b->Command() == command) return 1;
    return 0;
}

// A row button ends the dialog with its command as the result; other commands go on to the base
// class.
int16_t yMessageBox::OnCommand(uint16_t command, uint16_t w1, uint16_t w2, uint16_t w3) {
    if (IsButtonCommand(command)) {
        EndDialog(static_cast<int16_t>(command));
        return 1;
    }
    return cDialogDirector::OnCommand(command, w1, w2, w3);
}

void yMessageBox::RunBox() {
    // Set before the noDialog check, so a caller gets the default result even when no box is
    // shown.
    SetResult(defaultResult_);
    cApplication* app = GetApplication();
    if (app && app->noDialog == 1) return;
    cDialogDirector::Run();
}

// These hooks have nothing to do: the constructor has already built the box, and OnCommand ends
// it.
void yMessageBox::Setup() {}
void yMessageBox::Shown() {}
void yMessageBox::Ending() {}
void yMessageBox::ItemChanged(uint16_t, uint16_t) {}
int16_t yMessageBox::ItemNotify(uint16_t, uint16_t, uint16_t) {
    return 0;
}
