// Views: the framework's windows with frames, titles, fonts and child items, built from view
// resources (type 259) of a module.
//
// View resource record (little-endian; children follow their parent's record):
//   u16 kind (1 dialog window, 2 pane, 3 push button, 4 draw-text item), u16 item id,
//   i16 left, top, right, bottom (the parent's coordinates; a window's are the screen's),
//   u16 flags (kModal, kKeepBottom, kVisible), u16 command value of a push button,
//   u16 font height, u16 font width (height 0: the parent's font), the title ended by a NUL,
//   u16 number of children.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/font.h"
#include "framework/window.h"

class cDialogDirector;

inline constexpr uint16_t RT_VIEW = 259;

class cView : public cWindow {
public:
    enum Kind : uint16_t { kDialogKind = 1, kPaneKind = 2, kPushButtonKind = 3, kDrawTextKind = 4 };
    enum Flag : uint16_t {
        kModal = 1,      // a dialog window that runs modally
        kKeepBottom = 2, // keeps its distance to the parent's bottom edge when that moves
        kVisible = 4,
    };
    ~cView() override;

    uint16_t ItemId() const { return itemId_; }
    uint16_t Flags() const { return flags_; }
    cView* Parent() const { return parent_; }
    cDialogDirector* Director() const { return director_; }
    const std::vector<cView*>& Children() const { return children_; }
    // The first descendant (depth first) with the item id, or null.
    cView* FindItem(uint16_t id) const;

    RECT Frame() const { return frame_; }
    int Width() const { return frame_.right - frame_.left; }
    int Height() const { return frame_.bottom - frame_.top; }
    // The frame in the coordinates of ancestor (null: the top window's own).
    RECT FrameIn(const cView* ancestor) const;
    void SetFrame(const RECT& frame, bool redraw = true);

    const std::string& Title() const { return title_; }
    void SetTitle(const char* title);
    void Show(bool visible);
    bool IsVisible() const;

    const cFont& Font() const;
    void SetFont(std::unique_ptr<cFont> font) { font_ = std::move(font); }

    DECLARE_CLASS_IDENTITY()

protected:
    cView(const char* className, uint16_t itemId, const RECT& frame, uint16_t flags,
          const char* title, cView* parent, cDialogDirector* director);

private:
    friend class cModule;
    uint16_t itemId_;
    uint16_t flags_;
    RECT frame_;
    std::string title_;
    cView* parent_;
    cDialogDirector* director_;
    std::vector<cView*> children_; // owned
    std::unique_ptr<cFont> font_;
};

// The window of a dialog; its commands go to its director.
class cDialogWindow : public cView {
public:
    cDialogWindow(uint16_t itemId, const RECT& frame, uint16_t flags, const char* title,
                  cDialogDirector* director);
    bool IsModal() const { return (Flags() & kModal) != 0; }
    DECLARE_CLASS_IDENTITY()

protected:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// A view that holds other items.
class cPane : public cView {
public:
    cPane(uint16_t itemId, const RECT& frame, uint16_t flags, cView* parent,
          cDialogDirector* director);
    DECLARE_CLASS_IDENTITY()
};

class cPushButton : public cView {
public:
    cPushButton(uint16_t itemId, const RECT& frame, uint16_t flags, const char* label,
                uint16_t command, cView* parent, cDialogDirector* director);
    uint16_t Command() const { return command_; }
    void SetCommand(uint16_t command) { command_ = command; }
    DECLARE_CLASS_IDENTITY()

private:
    uint16_t command_;
};

// A static text, drawn in its frame with word breaks.
class cDrawText : public cView {
public:
    cDrawText(uint16_t itemId, const RECT& frame, uint16_t flags, const char* text, cView* parent,
              cDialogDirector* director);
    const std::string& Text() const { return Title(); }
    void SetText(const char* text) { SetTitle(text); }
    DECLARE_CLASS_IDENTITY()
};
