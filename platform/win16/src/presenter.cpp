// The presenter of boxes and dialogs, the modal loop and the system message box.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "paint.h"
#include "settings.h"
#include "text.h"
#include "textlayout.h"
#include "x11.h"
#include "win16/surface.h"
#include "win16/dialog.h"
#include "win16/gdi.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/msgbox.h"
#include "win16/user.h"

namespace {

// Fixed whatever the size of the real display: GetSystemMetrics reports these numbers and
// MessageBox places its frame by them.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

using win16::Setting;

std::string Env(Setting s) {
    return win16::GetSetting(s);
}

// Strips "\r" as well, so that a script with CRLF line endings still matches the labels. A blank
// line becomes "".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The index of the button an answer names: an index from 0 or a label (exact first, then in
// any case).
std::optional<size_t> MatchAnswer(const Win16Box& box, const std::string& answer) {
    // Must come first: all_of is true for an empty string, and stoul would throw on it.
    if (answer.empty()) return std::nullopt;
    if (std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // The length limit keeps stoul within range. An answer made of digits is an index and
        // nothing else, so a button labelled "7" cannot be chosen by that label.
        if (answer.size() > 4) return std::nullopt;
        size_t i = std::stoul(answer);
        if (i < box.buttons.size()) return i;
        return std::nullopt;
    }
    // The exact pass runs over all buttons first, so "ok" finds a button labelled "ok" even when
    // one labelled "OK" stands before it.
    for (size_t i = 0; i < box.buttons.size(); ++i)
        if (box.buttons[i].label == answer) return i;
    for (size_t i = 0; i < box.buttons.size(); ++i)
        if (win16::IEquals(box.buttons[i].label, answer)) return i;
    return std::nullopt;
}

// Lines of each answers script already used in this process.
std::map<std::string, size_t>& Used() {
    // Keyed by path: after a change of script the new one starts at its first line, and going back
    // to the old one resumes where it stopped.
    static std::map<std::string, size_t> used;
    return used;
}

// The next answer of the script, if there is one.
std::optional<std::string> NextScriptAnswer() {
    std::string path = Env(Setting::Answers);
    if (path.empty()) return std::nullopt;
    std::ifstream in(path);
    if (!in) return std::nullopt;
    size_t& used = Used()[path];
    std::string line;
    for (size_t i = 0; std::getline(in, line); ++i)
        if (i == used) {
            ++used;
            return Trim(line);
        }
    return std::nullopt;
}

// An explicit mode wins over everything else, then an active display, then a terminal on standard
// input. A script turns off the terminal only when no mode forces it.
bool TerminalMode() {
    std::string mode = Env(Setting::Presenter);
    if (win16::IEquals(mode, "headless")) return false;
    if (win16::IEquals(mode, "terminal")) return true;
    if (win16::x11::Active()) return false;
    return ::isatty(0) && Env(Setting::Answers).empty();
}

// The focus on button focus of the box: a box made of windows draws it on that button's
// window.
void ShowFocus(HWND hwnd, const Win16Box& box, size_t focus) {
    if (focus < box.buttons.size() && box.buttons[focus].hwnd && IsWindow(hwnd))
        win16::SetFocusedButton(hwnd, box.buttons[focus].hwnd);
}

// The box's picture, as it looks with the focus on button focus, into the screenshots
// directory, when one is set: box-N.png as it opens, box-N-K.png after the K-th move of the
// focus.
void Screenshot(HWND hwnd, const Win16Box& box, unsigned opened, size_t focus, unsigned moves) {
    std::string dir = Env(Setting::Screenshots);
    if (dir.empty()) return;
    std::string path = dir + "/box-" + std::to_string(opened) +
                       (moves ? "-" + std::to_string(moves) : std::string()) + ".png",
                error;
    win16::Surface picture;
    if (IsWindow(hwnd) && GetParent(hwnd) == 0 && Win16WindowSurface(hwnd) &&
        box.kind != "msgbox") {
        picture = *Win16WindowSurface(hwnd);
    } else {
        Win16Box shown = box;
        shown.focus = focus;
        picture = Win16RenderBox(shown);
    }
    if (!win16::WritePng(picture, path, &error))
        OutputDebugString(("presenter: " + error + "\r\n").c_str());
}

void Warn(const std::string& what) {
    OutputDebugString(("presenter: " + what + "\r\n").c_str());
}

std::string Json(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            o += "\\\"";
            break;
        case '\\':
            o += "\\\\";
            break;
        case '\n':
            o += "\\n";
            break;
        case '\r':
            o += "\\r";
            break;
        case '\t':
            o += "\\t";
            break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                o += buf;
            } else {
                o += static_cast<char>(c);
            }
        }
    }
    return o + "\"";
}

std::string Json(const RECT& r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

// Boxes opened so far, modal or not.
unsigned g_boxesOpened = 0;

// One line per box, written when it closes: the order in which it opened (boxes opened inside
// it close first), its contents, how it was answered, the button chosen and the result.
void WriteTranscript(const Win16Box& box, unsigned opened, const std::string& answer,
                     std::optional<size_t> chosen, int result) {
    std::string path = Env(Setting::Transcript);
    if (path.empty()) return;
    std::string line = "{\"opened\":" + std::to_string(opened) + ",\"kind\":" + Json(box.kind) +
                       ",\"caption\":" + Json(box.caption) + ",\"text\":" + Json(box.text) +
                       ",\"frame\":" + Json(box.frame) + ",\"textFrame\":" + Json(box.textFrame) +
                       ",\"buttons\":[";
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        const auto& b = box.buttons[i];
        line += std::string(i ? "," : "") + "{\"label\":" + Json(b.label) +
                ",\"command\":" + std::to_string(b.command) + ",\"frame\":" + Json(b.frame) + "}";
    }
    line += "],\"answer\":" + Json(answer) + ",\"chosen\":";
    if (chosen)
        line += "{\"index\":" + std::to_string(*chosen) +
                ",\"label\":" + Json(box.buttons[*chosen].label) + "}";
    else
        line += "null";
    line += ",\"result\":" + std::to_string(result) + "}\n";
    // Opened and closed again for each line, so the boxes already recorded stay on disk if the
    // program dies later.
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        Warn("cannot write the transcript " + path);
        return;
    }
    std::fputs(line.c_str(), f);
    std::fclose(f);
}

struct Modal {
    explicit Modal(HWND h) : hwnd(h) {}
    HWND hwnd;
    bool ended = false;
    int result = 0;
    std::optional<int> answer;    // a command waiting to be delivered
    std::optional<size_t> chosen; // the button the answer named
    size_t focus = 0;             // the button Enter answers with
    unsigned moves = 0;           // of the focus
    bool answered = false;        // the presenter's answer was delivered
    bool terminal = false;
    const Win16Box* box = nullptr;
    std::string how; // how the box was answered, for the transcript
    std::string input;
};

// The running boxes, innermost last. The pointers lead into the frames of active Win16ShowModal
// calls, and StackGuard takes each one out before its Modal goes.
std::vector<Modal*>& Stack() {
    static std::vector<Modal*> stack;
    return stack;
}

// The box on the terminal; the prompt names the button that Enter alone chooses.
void PrintBox(const Win16Box& box, size_t focus) {
    std::string out = "\n== " + box.caption + " ==\n";
    for (auto& l : win16::WrapText(box.text, 1, 72, true))
        out += "  " + l + "\n";
    for (size_t i = 0; i < box.buttons.size(); ++i)
        out += "  [" + std::to_string(i) + "] " + box.buttons[i].label + "\n";
    out += box.buttons.empty() ? "choice> " : "choice [" + std::to_string(focus) + "]> ";
    ssize_t n = ::write(1, out.data(), out.size());
    (void)n;
}

Win16FdWatch& TerminalWatch() {
    static Win16FdWatch* w = new Win16FdWatch; // outlives the boxes of static objects
    return *w;
}

void OnTerminalInput(int fd);

void WatchTerminal() {
    // The handler looks up the innermost box when input arrives, so the watch is not tied to the
    // box that set it.
    TerminalWatch().Watch(0, WATCH_READ, [](unsigned) { OnTerminalInput(0); });
}

// Terminal input for the innermost box: one line is one answer; end of input cancels.
void OnTerminalInput(int fd) {
    if (Stack().empty()) return;
    Modal& m = *Stack().back();
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
        TerminalWatch().Reset();
        m.answer = m.box->cancel;
        m.how = "end of input";
        return;
    }
    m.input.append(buf, static_cast<size_t>(n));
    size_t nl;
    while (!m.answer && (nl = m.input.find('\n')) != std::string::npos) {
        std::string line = Trim(m.input.substr(0, nl));
        m.input.erase(0, nl + 1);
        if (line.empty() && m.focus < m.box->buttons.size()) line = std::to_string(m.focus);
        if (auto i = MatchAnswer(*m.box, line)) {
            m.chosen = *i;
            m.answer = m.box->buttons[*i].command;
            m.how = "terminal";
        } else {
            PrintBox(*m.box, m.focus);
        }
    }
}

// Takes the box off the stack on every way out of Win16ShowModal, exceptions included. The box is
// removed before the watch is set again, so that back() is then the outer box, which gets the
// terminal back if it uses one.
struct StackGuard {
    Modal* m;
    ~StackGuard() {
        auto& s = Stack();
        s.erase(std::remove(s.begin(), s.end(), m), s.end());
        if (m->terminal) TerminalWatch().Reset();
        if (m->terminal && !s.empty() && s.back()->terminal) WatchTerminal();
    }
};

// The modal loop's policy for the pump: posted messages and timers, never idle chores; the
// presenter's answer is delivered when the queue is empty. A quit request ends the box and is
// posted again for the outer loop.
class ModalPump : public Win16Pump {
public:
    ModalPump(Modal& m, const Win16Box& box) : m_(m), box_(box) {}

protected:
    // The window test ends the loop when a handler destroys the window without calling
    // Win16EndModal.
    bool Done() override { return m_.ended || giveUp_ || !IsWindow(m_.hwnd); }
    bool OnQuit(const MSG& msg) override {
        // The cast restores the sign of a 16-bit exit code: 0xFFFF is posted again as -1.
        PostQuitMessage(static_cast<int16_t>(msg.wParam));
        m_.how = "quit";
        return true;
    }
    void Idle() override {
        // Both fields change before the message is sent, because the handler may end this box,
        // destroy its window or run a whole nested box before SendMessage returns.
        if (m_.answer) {
            int cmd = *m_.answer;
            m_.answer.reset();
            m_.answered = true;
            SendMessage(m_.hwnd, WM_COMMAND, static_cast<WPARAM>(cmd), 0);
            return;
        }
        // A terminal box is left open here, since its user can type another answer. For the
        // others, if a dialog refuses a scripted OK, the first idle call sends OK, the second
        // queues the cancel command, the third sends it and the fourth gives up.
        if (!m_.terminal && m_.answered) {
            // The box did not close on its answer: cancel it, and end it if even that fails.
            if (!cancelSent_) {
                cancelSent_ = true;
                Warn("\"" + box_.caption + "\" stayed open after its answer; cancelled");
                m_.answer = box_.cancel;
                return;
            }
            m_.result = box_.cancel;
            giveUp_ = true;
        }
    }
    DWORD IdleWait() override {
        // No waiting while Idle still has a step to take: an answer to deliver, or the follow-up
        // to one that did not close the box. Sleeping then could leave the box open for good, as
        // no message need ever arrive.
        return m_.answer || (!m_.terminal && m_.answered) ? 0 : WAIT_FOREVER;
    }

private:
    Modal& m_;
    const Win16Box& box_;
    bool cancelSent_ = false;
    bool giveUp_ = false;
};

} // namespace

namespace win16 {
namespace {
// The pictures last written of the shown top-level windows, and how many were written.
std::map<HWND, Surface>& Shots() {
    static std::map<HWND, Surface> shots;
    return shots;
}
unsigned g_windowShots = 0;
// A message box's window, whose picture is its box's (Win16RenderBox), not the window's own.
bool InMessageBox(HWND hwnd) {
    for (const Modal* m : Stack())
        if (m->hwnd == hwnd && m->box->kind == "msgbox") return true;
    return false;
}
} // namespace

void ScreenshotWindow(HWND hwnd, const Surface& picture) {
    std::string dir = Env(Setting::Screenshots);
    if (dir.empty() || InMessageBox(hwnd)) return;
    auto it = Shots().find(hwnd);
    if (it != Shots().end() && it->second.width == picture.width &&
        it->second.pixels == picture.pixels)
        return;
    Shots()[hwnd] = picture;
    std::string file = "window-" + std::to_string(::getpid()) + "-" +
                       std::to_string(++g_windowShots) + ".png",
                error;
    if (!WritePng(picture, dir + "/" + file, &error)) {
        Warn(error);
        return;
    }
    char cls[64] = "", caption[256] = "";
    GetClassName(hwnd, cls, sizeof cls);
    GetWindowText(hwnd, caption, sizeof caption);
    RECT frame{};
    GetWindowRect(hwnd, &frame);
    std::string line = "{\"file\":" + Json(file) + ",\"class\":" + Json(cls) +
                       ",\"caption\":" + Json(caption) + ",\"frame\":" + Json(frame) + "}\n";
    if (std::FILE* f = std::fopen((dir + "/windows.jsonl").c_str(), "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    } else {
        Warn("cannot write " + dir + "/windows.jsonl");
    }
}

void ForgetScreenshot(HWND hwnd) {
    Shots().erase(hwnd);
}

} // namespace win16

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
        return kScreenWidth;
    case SM_CYSCREEN:
        return kScreenHeight;
    default:
        return 0;
    }
}

int Win16ShowModal(HWND hwnd, const Win16Box& box) {
    if (!IsWindow(hwnd)) return box.cancel;
    unsigned opened = ++g_boxesOpened;
    Modal m(hwnd);
    m.result = box.cancel;
    m.box = &box;
    m.terminal = TerminalMode();
    m.focus = box.focus < box.buttons.size() ? box.focus : 0;
    ShowFocus(hwnd, box, m.focus);
    Screenshot(hwnd, box, opened, m.focus, 0);
    // On a display the box waits for its user unless the script answers it.
    std::optional<win16::x11::ModalWindow> shown;
    bool onDisplay = !m.terminal && win16::x11::Active();
    if (onDisplay)
        shown.emplace(
            hwnd, box, m.focus,
            [&m, &box](std::optional<size_t> button, const char* how) {
                if (m.answer || m.answered) return;
                if (button) m.chosen = *button;
                m.answer = button ? box.buttons[*button].command : box.cancel;
                m.how = how;
            },
            [&m, &box, hwnd, opened](size_t focus) {
                m.focus = focus;
                ShowFocus(hwnd, box, focus);
                Screenshot(hwnd, box, opened, focus, ++m.moves);
            });
    if (m.terminal) {
        PrintBox(box, m.focus);
        WatchTerminal();
    } else if (auto a = NextScriptAnswer()) {
        if (auto i = MatchAnswer(box, *a)) {
            m.chosen = *i;
            m.answer = box.buttons[*i].command;
            m.how = "script";
        } else {
            Warn("answer \"" + *a + "\" names no button of \"" + box.caption + "\"; cancelled");
            m.answer = box.cancel;
            m.how = "unmatched";
        }
    } else if (!onDisplay) {
        Warn("no answer for \"" + box.caption + "\"; cancelled");
        m.answer = box.cancel;
        m.how = "none";
    }
    Stack().push_back(&m);
    StackGuard guard{&m};
    ModalPump pump(m, box);
    pump.Run();
    if (!m.ended) m.result = box.cancel;
    // The answer's button, when the box ended with its command.
    std::optional<size_t> chosen;
    if (m.chosen && box.buttons[*m.chosen].command == m.result) chosen = m.chosen;
    WriteTranscript(box, opened, m.how, chosen, m.result);
    return m.result;
}

// Gives a button's place on the screen while its box is running. FALSE means no such box, an index
// out of range or a null screen.
BOOL Win16BoxButtonRect(HWND hwnd, int index, RECT* screen) {
    for (auto it = Stack().rbegin(); it != Stack().rend(); ++it) {
        const Modal& m = **it;
        if (m.hwnd != hwnd || index < 0 || static_cast<size_t>(index) >= m.box->buttons.size() ||
            !screen)
            continue;
        // Button frames count from the client area and the box's frame from the screen. With the
        // frame at (100, 50) and a client offset of (1, 20), a button at (20, 40) lies at (121,
        // 110) on the screen.
        RECT r = m.box->buttons[static_cast<size_t>(index)].frame;
        POINT o = Win16ClientOffset(WS_POPUP | WS_CAPTION);
        int dx = m.box->frame.left + o.x, dy = m.box->frame.top + o.y;
        *screen = RECT{static_cast<int16_t>(r.left + dx), static_cast<int16_t>(r.top + dy),
                       static_cast<int16_t>(r.right + dx), static_cast<int16_t>(r.bottom + dy)};
        return TRUE;
    }
    return FALSE;
}

// Recorded when it opens, with result 0 and no button chosen. It takes its number from the same
// counter as the modal boxes.
void Win16ShowModeless(const Win16Box& box) {
    WriteTranscript(box, ++g_boxesOpened, "modeless", std::nullopt, 0);
}

// Only marks the box as ended; its pump sees the mark in Done. Boxes already ended are passed
// over, so a second call for the same box cannot change its first result. False means that no
// running box has this window.
bool Win16EndModal(HWND hwnd, int result) {
    for (auto it = Stack().rbegin(); it != Stack().rend(); ++it)
        if ((*it)->hwnd == hwnd && !(*it)->ended) {
            (*it)->ended = true;
            (*it)->result = result;
            return true;
        }
    return false;
}

namespace {

constexpr const char* kBoxClass = "#32770";

// Neither message destroys the window: MessageBox does that once Win16ShowModal has returned.
LRESULT BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
        Win16EndModal(hwnd, wParam);
        return 0;
    }
    if (msg == WM_CLOSE) {
        Win16EndModal(hwnd, IDCANCEL);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

struct Buttons {
    std::vector<std::pair<const char*, int>> list;
    // The command that stands for cancelling. It is Abort or No in the sets that have no Cancel
    // button.
    int cancel;
};

Buttons ButtonsOf(UINT type) {
    // The other bits of type, such as the icon, are masked off: MB_YESNO | MB_ICONQUESTION is 0x24
    // and selects MB_YESNO, 4.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{{"OK", IDOK}, {"Cancel", IDCANCEL}}, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {{{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}}, IDABORT};
    case MB_YESNOCANCEL:
        return {{{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}}, IDCANCEL};
    case MB_YESNO:
        return {{{"Yes", IDYES}, {"No", IDNO}}, IDNO};
    case MB_RETRYCANCEL:
        return {{{"Retry", IDRETRY}, {"Cancel", IDCANCEL}}, IDCANCEL};
    default:
        return {{{"OK", IDOK}}, IDOK};
    }
}

} // namespace

int MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    static bool registered = false;
    if (!registered) {
        WNDCLASS wc{};
        wc.lpfnWndProc = &BoxProc;
        wc.lpszClassName = kBoxClass;
        RegisterClass(&wc);
        registered = true;
    }
    Win16Box box;
    box.kind = "msgbox";
    box.caption = caption ? caption : "Error";
    box.text = text ? text : "";
    Buttons b = ButtonsOf(type);
    box.cancel = b.cancel;
    box.focus = (type & MB_DEFMASK) >> 8; // past the buttons: the first
    if (box.focus >= b.list.size()) box.focus = 0;
    UINT icon = type & MB_ICONMASK;
    if (icon == MB_ICONHAND || icon == MB_ICONQUESTION || icon == MB_ICONEXCLAMATION ||
        icon == MB_ICONASTERISK)
        box.icon = icon;

    // Layout in the system font: the icon at the left, text up to 360 wide beside it (a text
    // lower than the icon centred on it), buttons 60 x 24 in a centred row below both.
    int textLeft = box.icon ? win16::kBoxIconLeft + win16::kBoxIconSize + 16 : 16;
    HDC dc = CreateCompatibleDC(0);
    RECT t{static_cast<int16_t>(textLeft), 16, static_cast<int16_t>(textLeft + 360), 16};
    DrawText(dc, box.text.c_str(), -1, &t, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    DeleteDC(dc);
    int contentBottom = t.bottom;
    if (box.icon) {
        int iconBottom = win16::kBoxIconTop + win16::kBoxIconSize;
        int shift = std::max((iconBottom - t.bottom) / 2, 0);
        t.top = static_cast<int16_t>(t.top + shift);
        t.bottom = static_cast<int16_t>(t.bottom + shift);
        contentBottom = std::max<int>(t.bottom, iconBottom);
    }
    int rowWidth = static_cast<int>(b.list.size()) * 60 + (static_cast<int>(b.list.size()) - 1) * 8;
    // The layout is the client area's; the frame and caption come around it.
    POINT o = Win16ClientOffset(WS_POPUP | WS_CAPTION);
    int width = std::max<int>(t.right + 16, rowWidth + 32) + 2 * o.x;
    int height = contentBottom + 16 + 24 + 12 + o.y + o.x;
    int x = (kScreenWidth - width) / 2, y = (kScreenHeight - height) / 3;
    box.frame = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(x + width),
                 static_cast<int16_t>(y + height)};
    box.textFrame = t;
    int left = (width - 2 * o.x - rowWidth) / 2;
    for (auto& [label, command] : b.list) {
        int16_t top = static_cast<int16_t>(contentBottom + 16);
        box.buttons.push_back(
            Win16BoxButton{label, command,
                           RECT{static_cast<int16_t>(left), top, static_cast<int16_t>(left + 60),
                                static_cast<int16_t>(top + 24)}});
        left += 68;
    }
    HWND hwnd = CreateWindow(kBoxClass, box.caption.c_str(), WS_POPUP | WS_CAPTION | WS_VISIBLE, x,
                             y, width, height, 0, 0, 0, nullptr);
    if (!hwnd) return 0; // as Windows: no memory for the box
    int result = Win16ShowModal(hwnd, box);
    DestroyWindow(hwnd);
    return result;
}
