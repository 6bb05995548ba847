/*
 * Builds a director's window from a view resource, runs it and turns commands into a result.
 * WM_COMMAND and WM_CLOSE reach OnCommand through cDialogWindow; OK and cancel end the dialog once
 * CanClose agrees, and other commands climb the supervisor chain. A modal Run describes the
 * visible items in a Win16Box for Win16ShowModal, while EndDialog hands its result to
 * Win16EndModal.
 */
#include "framework/dialog.h"

#include "win16/dialog.h"

DEFINE_CLASS_IDENTITY(cDialogDirector, cObject)

namespace {

// Walks depth first. A hidden view is skipped with its whole subtree, and only the first text item
// found fills the box.
void Collect(const cView* v, const cView* window, Win16Box& box, bool& haveText) {
    for (const cView* c : v->Children()) {
        if (!c->IsVisible()) continue;
        if (auto* b = dynamic_cast<const cPushButton*>(c)) {
            box.buttons.push_back(
                Win16BoxButton{b->Title(), b->Command(), b->FrameIn(window), b->Handle()});
        } else if (auto* t = dynamic_cast<const cDrawText*>(c); t && !haveText) {
            box.text = t->Text();
            box.textFrame = t->FrameIn(window);
            haveText = true;
        }
        Collect(c, window, box, haveText);
    }
}

} // namespace

cDialogDirector::cDialogDirector(cObject* supervisor) : supervisor_(supervisor) {}

cDialogDirector::cDialogDirector(cObject* supervisor, cWindow* owner, const cModule* module,
                                 uint16_t viewId)
    : supervisor_(supervisor), owner_(owner), module_(module) {
    if (!module) return;
    // CreateView gives null for a missing resource, so window_ may stay null; Run, PlaceOnScreen
    // and EndDialog test for that.
    cView* v = module->CreateView(viewId, nullptr, this);
    window_ = dynamic_cast<cDialogWindow*>(v);
    if (!window_) delete v;
}

cDialogDirector::~cDialogDirector() {
    delete window_;
}

int16_t cDialogDirector::OnCommand(uint16_t command, uint16_t w1, uint16_t w2, uint16_t w3) {
    if (command == kOk || command == kCancel) {
        result_ = static_cast<int16_t>(command);
        if (CanClose()) EndDialog(static_cast<int16_t>(command));
        return 1;
    }
    if (supervisor_)
        if (auto* up = dynamic_cast<cDialogDirector*>(supervisor_))
            return up->OnCommand(command, w1, w2, w3);
    return 0;
}

bool cDialogDirector::CanClose() {
    return true;
}

void cDialogDirector::Run() {
    result_ = kCancel;
    if (!window_) return;
    Setup();
    // Must come before Collect: items of a hidden window do not count as visible and would be left
    // out of the box.
    window_->Show(true);
    Shown();
    if (!window_->IsModal()) return;
    Win16Box box;
    box.kind = "dialog";
    box.caption = window_->Title();
    GetWindowRect(window_->Handle(), &box.frame); // the outer rectangle
    box.cancel = kCancel;
    bool haveText = false;
    Collect(window_, window_, box, haveText);
    result_ = static_cast<int16_t>(Win16ShowModal(window_->Handle(), box));
    window_->Show(false);
}

void cDialogDirector::PlaceOnScreen() {
    if (!window_) return;
    // The whole window is placed; the frame is its client area.
    RECT outer{};
    GetWindowRect(window_->Handle(), &outer);
    int w = window_->Width(), h = window_->Height();
    // Centred across, with a third of the spare height above: on a 640x480 screen a 200x120 window
    // gets its outer corner at 220,120. The added difference turns that into the client corner
    // SetFrame expects.
    int x = (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2 +
            (window_->Frame().left - outer.left);
    int y = (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 3 +
            (window_->Frame().top - outer.top);
    window_->SetFrame(RECT{static_cast<int16_t>(x), static_cast<int16_t>(y),
                           static_cast<int16_t>(x + w), static_cast<int16_t>(y + h)});
}

void cDialogDirector::EndDialog(int16_t result) {
    result_ = result;
    // Called even when there is no window, and before the window is hidden.
    Ending();
    if (!window_) return;
    window_->Show(false);
    Win16EndModal(window_->Handle(), result);
}

void cDialogDirector::Setup() {}
void cDialogDirector::Shown() {}
void cDialogDirector::Ending() {}
void cDialogDirector::ItemChanged(uint16_t, uint16_t) {}
int16_t cDialogDirector::ItemNotify(uint16_t, uint16_t, uint16_t) {
    return 0;
}
