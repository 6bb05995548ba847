/*
 * Implements the view tree and builds it from resource bytes. CreateView finds the resource and
 * ReadView turns each record into a view, recursing for the children that follow it. The cView
 * constructor makes the window and enters the view in its parent's list, which from then on owns
 * it. Frames are kept relative to the parent, so FrameIn adds up offsets along the parent chain
 * and SetFrame passes a height change down to the children.
 */
#include "framework/view.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/dialog.h"
#include "framework/exception.h"
#include "framework/module.h"
#include "win16/surface.h"

DEFINE_CLASS_IDENTITY(cView, cWindow)
DEFINE_CLASS_IDENTITY(cDialogWindow, cView)
DEFINE_CLASS_IDENTITY(cPane, cView)
DEFINE_CLASS_IDENTITY(cPushButton, cView)
DEFINE_CLASS_IDENTITY(cDrawText, cView)

namespace {

constexpr DWORD kTopStyle = WS_POPUP | WS_CAPTION;

// Places a view's window: a child's frame is its window's rectangle, a top-level view's frame
// is its client area, which the window's frame and caption surround.
void Place(HWND hwnd, const RECT& frame, bool topLevel) {
    // The side offset also serves as the bottom border. With an offset of 4,24 a frame of
    // 100,100,300,200 gives a window at 96,76 that is 208 wide and 128 high.
    POINT o = topLevel ? Win16ClientOffset(kTopStyle) : POINT{0, 0};
    MoveWindow(hwnd, frame.left - o.x, frame.top - o.y, frame.right - frame.left + 2 * o.x,
               frame.bottom - frame.top + o.y + o.x, FALSE);
}

} // namespace

cView::cView(const char* className, uint16_t itemId, const RECT& frame, uint16_t flags,
             const char* title, cView* parent, cDialogDirector* director)
    : itemId_(itemId), flags_(flags), frame_(frame), title_(title ? title : ""), parent_(parent),
      director_(director) {
    RegisterFrameworkClass(className);
    DWORD style = parent ? WS_CHILD : kTopStyle;
    Create(className, title_.c_str(), style, parent ? parent->Handle() : 0);
    Place(Handle(), frame, !parent);
    if (flags & kVisible) ShowWindow(Handle(), SW_SHOW);
    // From here on the parent's destructor deletes this view.
    if (parent) parent->children_.push_back(this);
}

cView::~cView() {
    std::vector<cView*> kids;
    // A deleted child removes itself from its parent's list. Emptying the list first and clearing
    // parent_ keep that from disturbing the loop.
    kids.swap(children_);
    for (cView* c : kids) {
        c->parent_ = nullptr;
        delete c;
    }
    if (parent_) {
        auto& s = parent_->children_;
        s.erase(std::remove(s.begin(), s.end(), this), s.end());
    }
}

cView* cView::FindItem(uint16_t id) const {
    // A child is tested before its descendants, and those before the next sibling; the starting
    // view itself is not tested.
    for (cView* c : children_) {
        if (c->itemId_ == id) return c;
        if (cView* d = c->FindItem(id)) return d;
    }
    return nullptr;
}

RECT cView::FrameIn(const cView* ancestor) const {
    RECT r = frame_;
    if (!parent_) return RECT{0, 0, static_cast<int16_t>(Width()), static_cast<int16_t>(Height())};
    // Adds the corner of each view between this one and ancestor. The top window's frame is left
    // out because it holds screen coordinates. A button at 10,5 in a pane at 20,30 comes out at
    // 30,35.
    for (const cView* p = parent_; p && p != ancestor && p->parent_; p = p->parent_) {
        r.left = static_cast<int16_t>(r.left + p->frame_.left);
        r.right = static_cast<int16_t>(r.right + p->frame_.left);
        r.top = static_cast<int16_t>(r.top + p->frame_.top);
        r.bottom = static_cast<int16_t>(r.bottom + p->frame_.top);
    }
    return r;
}

void cView::SetFrame(const RECT& frame, bool) {
    // Taken before frame_ changes, since Height reads it. Growing from 100 to 130 moves a
    // kKeepBottom child from 70..90 to 100..120; that child's own height is unchanged, so its
    // children stay put.
    int grow = (frame.bottom - frame.top) - Height();
    frame_ = frame;
    Place(Handle(), frame, !parent_);
    if (grow == 0) return;
    for (cView* c : children_)
        if (c->flags_ & kKeepBottom) {
            RECT f = c->frame_;
            f.top = static_cast<int16_t>(f.top + grow);
            f.bottom = static_cast<int16_t>(f.bottom + grow);
            c->SetFrame(f, false);
        }
}

void cView::SetTitle(const char* title) {
    title_ = title ? title : "";
    SetWindowText(Handle(), title_.c_str());
}

void cView::Show(bool visible) {
    ShowWindow(Handle(), visible ? SW_SHOW : SW_HIDE);
}

bool cView::IsVisible() const {
    return IsWindowVisible(Handle()) != 0;
}

const cFont& cView::Font() const {
    for (const cView* v = this; v; v = v->parent_)
        if (v->font_) return *v->font_;
    return cFont::System();
}

cDialogWindow::cDialogWindow(uint16_t itemId, const RECT& frame, uint16_t flags, const char* title,
                             cDialogDirector* director)
    : cView("BCL:DIALOGCLASS", itemId, frame, flags, title, nullptr, director) {}

LRESULT cDialogWindow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND && Director()) return Director()->OnCommand(wParam, 0, 0, 0);
    // Closing counts as cancel, so CanClose may refuse it, and the message does not reach the base
    // class.
    if (msg == WM_CLOSE && Director())
        return Director()->OnCommand(cDialogDirector::kCancel, 0, 0, 0);
    return cView::OnMessage(msg, wParam, lParam);
}

cPane::cPane(uint16_t itemId, const RECT& frame, uint16_t flags, cView* parent,
             cDialogDirector* director)
    : cView("BCL:PANECLASS", itemId, frame, flags, "", parent, director) {}

cPushButton::cPushButton(uint16_t itemId, const RECT& frame, uint16_t flags, const char* label,
                         uint16_t command, cView* parent, cDialogDirector* director)
    : cView("BCL:BUTTONCLASS", itemId, frame, flags, label, parent, director), command_(command) {}

cDrawText::cDrawText(uint16_t itemId, const RECT& frame, uint16_t flags, const char* text,
                     cView* parent, cDialogDirector* director)
    : cView("BCL:TEXTCLASS", itemId, frame, flags, text, parent, director) {}

namespace {

constexpr int kMaxDepth = 8;

// A cursor over the resource bytes. at never passes size, so size - at cannot wrap around. U16
// takes the low byte first: the bytes 34 12 hex read as 1234 hex.
struct Reader {
    const BYTE* p;
    DWORD size;
    DWORD at = 0;
    uint16_t id;

    [[noreturn]] void Bad(const char* why) const {
        throw xGeneral("view resource " + std::to_string(id) + " is malformed: " + why);
    }
    uint16_t U16() {
        if (size - at < 2) Bad("record past the end");
        uint16_t v = static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
        at += 2;
        return v;
    }
    std::string Str() {
        // The NUL is searched for within the remaining bytes first, because the string constructor
        // below reads up to it without a limit.
        const void* nul = at < size ? std::memchr(p + at, 0, size - at) : nullptr;
        if (!nul) Bad("title without its end");
        std::string s(reinterpret_cast<const char*>(p + at));
        at += static_cast<DWORD>(s.size()) + 1;
        return s;
    }
};

// The fields are read in record order and for every kind, even those a kind ignores, so that the
// cursor ends at the next record. The root has depth 0, so nine levels are accepted.
cView* ReadView(Reader& r, cView* parent, cDialogDirector* director, int depth) {
    if (depth > kMaxDepth) r.Bad("nested too deeply");
    uint16_t kind = r.U16(), item = r.U16();
    RECT f;
    f.left = static_cast<int16_t>(r.U16());
    f.top = static_cast<int16_t>(r.U16());
    f.right = static_cast<int16_t>(r.U16());
    f.bottom = static_cast<int16_t>(r.U16());
    uint16_t flags = r.U16(), command = r.U16();
    auto fontHeight = static_cast<int16_t>(r.U16()), fontWidth = static_cast<int16_t>(r.U16());
    std::string title = r.Str();
    uint16_t children = r.U16();
    cView* v = nullptr;
    switch (kind) {
    case cView::kDialogKind:
        if (parent) r.Bad("a dialog window inside another view");
        v = new cDialogWindow(item, f, flags, title.c_str(), director);
        break;
    case cView::kPaneKind:
        if (!parent) r.Bad("a pane without a window");
        v = new cPane(item, f, flags, parent, director);
        break;
    case cView::kPushButtonKind:
        if (!parent) r.Bad("a push button without a window");
        v = new cPushButton(item, f, flags, title.c_str(), command, parent, director);
        break;
    case cView::kDrawTextKind:
        if (!parent) r.Bad("a text item without a window");
        v = new cDrawText(item, f, flags, title.c_str(), parent, director);
        break;
    default:
        r.Bad("unknown kind");
    }
    // A root view has no parent to delete it, so keep holds it until its children are read.
    std::unique_ptr<cView> keep(parent ? nullptr : v); // a child belongs to its parent
    try {
        if (fontHeight > 0) v->SetFont(std::make_unique<cFont>(fontHeight, fontWidth));
        for (uint16_t i = 0; i < children; ++i)
            ReadView(r, v, director, depth + 1);
    } catch (...) {
        // Deleting v also takes it off the parent's list and frees the children already built;
        // each level does this as the exception climbs.
        if (parent) delete v;
        throw;
    }
    keep.release();
    return v;
}

} // namespace

cView* cModule::CreateView(uint16_t id, cView* parent, cDialogDirector* director) const {
    DWORD size = 0;
    const BYTE* p = FindResource(RT_VIEW, id, &size);
    if (!p) return nullptr;
    Reader r{p, size, 0, id};
    return ReadView(r, parent, director, 0);
}
