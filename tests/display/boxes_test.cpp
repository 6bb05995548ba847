// Message boxes of programs on the display: where the focus starts, Tab moving it, Enter
// answering with it, and the upgrade program's failure box with its icon.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "testing/support/dirs.h"
#include "testing/support/run.h"
#include "testing/support/transcript.h"
#include "win16/msgbox.h"

namespace fs = std::filesystem;

namespace {

using BoxesOnDisplay = OnDisplay;

const COLORREF kBlack = RGB(0, 0, 0);
// The client area's offset in a box: frame and caption.
const int kLeft = 1, kTop = 20;

// Whether the picture draws the focus on the button (frame in client coordinates): the heavy
// border, and the dotted rectangle 4 pixels inside.
bool FocusOn(const win16::Surface& s, const nlohmann::json& frame) {
    int l = kLeft + frame[0].get<int>(), t = kTop + frame[1].get<int>();
    int my = kTop + (frame[1].get<int>() + frame[3].get<int>()) / 2;
    bool heavy = s.At(l + 1, my) == kBlack;
    bool dotted = s.At(l + 4, t + 4) == kBlack && s.At(l + 5, t + 4) != kBlack &&
                  s.At(l + 6, t + 4) == kBlack;
    return heavy && dotted;
}

// Boxes answered by a script come and go between the test's looks at the screen.
TEST_F(BoxesOnDisplay, AWindowGoneWhileLookedAtIsNoWindow) {
    ::Window gone = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(x_, gone);
    XSync(x_, False);
    EXPECT_EQ(Grab(gone).width, 0);
    EXPECT_FALSE(MappedWindow("no such window", 0));
}

TEST_F(BoxesOnDisplay, FocusStartsOnTheDefaultButtonMovesWithTabAndEnterAnswersWithIt) {
    struct Case {
        const char* what;
        UINT type;
        int tabs;
        std::vector<size_t> focus; // on opening, then after each Tab
        int result;
    } cases[] = {
        {"MB_YESNO | MB_DEFBUTTON2, Enter", MB_YESNO | MB_DEFBUTTON2, 0, {1}, IDNO},
        {"MB_YESNOCANCEL, Tab, Enter", MB_YESNOCANCEL | MB_ICONQUESTION, 1, {0, 1}, IDNO},
        {"MB_OKCANCEL | MB_DEFBUTTON3 (past the buttons), Tab twice, Enter",
         MB_OKCANCEL | MB_DEFBUTTON3,
         2,
         {0, 1, 0},
         IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kittest::TempDir dir("boxpeer");
        kittest::Child peer(BOXPEER, {std::to_string(c.type) + " Remove the daemon?"},
                            {DisplaySetting(), "WIN16_TRANSCRIPT=" + dir.Host("boxes.jsonl"),
                             "WIN16_SCREENSHOTS=" + dir.Host()},
                            dir.Host("out"));
        auto w = MappedWindow("Question");
        ASSERT_TRUE(w) << peer.Output();
        // The display shows what the program drew for each look of the box.
        std::vector<win16::Surface> looks(1);
        ASSERT_TRUE(Shows(*w, dir.Host("box-1.png"), &looks[0]));
        for (int i = 1; i <= c.tabs; ++i) {
            Key(*w, XK_Tab);
            looks.emplace_back();
            ASSERT_TRUE(Shows(*w, dir.Host("box-1-" + std::to_string(i) + ".png"), &looks.back()))
                << "after Tab " << i;
        }
        Key(*w, XK_Return);
        ASSERT_EQ(peer.Wait(10000).status, 0);
        EXPECT_NE(peer.Output().find("result " + std::to_string(c.result)), std::string::npos)
            << peer.Output();
        auto boxes = kittest::ReadTranscript(dir.Host("boxes.jsonl"));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]["answer"], "x11");
        EXPECT_EQ(boxes[0]["chosen"]["index"], c.focus.back());
        const auto& buttons = boxes[0]["buttons"];
        for (size_t look = 0; look < looks.size(); ++look)
            for (size_t b = 0; b < buttons.size(); ++b)
                EXPECT_EQ(FocusOn(looks[look], buttons[b]["frame"]), b == c.focus[look])
                    << "look " << look << ", button " << b;
    }
}

TEST_F(BoxesOnDisplay, UpgradeFailureBoxShowsTheExclamationIcon) {
    kittest::ProgramDir dir('D', "failbox");
    fs::create_directories(dir.Path() / "win");
    std::ofstream(dir.Path() / "win" / "KVA_app0.ini") << "[Sched]\r\nIvl=10\r\n";
    // Nothing listens on the port: the connection fails, its box is answered by the script
    // and the failure box waits on the display.
    std::ofstream(dir.Path() / "VL1.INI")
        << "[COMM]\r\nHOST=127.0.0.1\r\nPORT=9\r\nUseWinsock=1\r\nUDPTIMEOUT=500\r\nUDPRETRY=0\r\n";
    std::ofstream(dir.Path() / "answers") << "OK\n";
    std::vector<std::string> env{DisplaySetting(), "WIN16_WINDIR=" + dir.Host("win"),
                                 "WIN16_TRANSCRIPT=" + dir.Host("boxes.jsonl"),
                                 "WIN16_SCREENSHOTS=" + dir.Host(),
                                 "WIN16_ANSWERS=" + dir.Host("answers")};
    auto refresh = dir.Start("REFRESH.EXE", {"3.0.1.2.3.4.5.6.7.8.9"}, env, dir.Host("out"));
    auto w = MappedWindow("RURAZIV", 60000);
    ASSERT_TRUE(w) << refresh->Output();
    win16::Surface shown;
    bool same = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            shown = Grab(*w);
            for (const auto& f : fs::directory_iterator(dir.Path())) {
                win16::Surface png;
                if (f.path().filename().string().rfind("box-", 0) == 0 &&
                    win16::ReadPng(f.path().string(), png) && png.pixels == shown.pixels)
                    same = true;
            }
            return same;
        },
        5000));
    // The icon left of the text: a yellow disk with a black mark.
    EXPECT_EQ(shown.At(kLeft + 16 + 6, kTop + 16 + 16), RGB(255, 255, 0));
    EXPECT_EQ(shown.At(kLeft + 16 + 16, kTop + 16 + 10), kBlack);
    Key(*w, XK_Return);
    EXPECT_TRUE(WaitFor([&] { return !MappedWindow("RURAZIV", 0); }, 10000));
    refresh->Wait(20000);
    kittest::KillProcessesWithEnvironment(dir.DesktopSetting()); // the client it restarted
    bool answered = false;
    for (const auto& b : kittest::ReadTranscript(dir.Host("boxes.jsonl")))
        if (b["text"] == "Error Updating Software") {
            answered = b["answer"] == "x11" && b["result"] == IDOK;
            EXPECT_GE(b["textFrame"][0].get<int>(), 16 + 32);
        }
    EXPECT_TRUE(answered);
}

TEST(BoxesOnTheTerminal, EnterAloneAnswersWithTheDefaultButtonThatThePromptNames) {
    struct Case {
        UINT type;
        const char* input;
        const char* prompt;
        int result;
    } cases[] = {
        {MB_YESNO | MB_DEFBUTTON2, "\n", "choice [1]> ", IDNO},
        {MB_YESNOCANCEL, "\n", "choice [0]> ", IDYES},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, "maybe\n\n", "choice [2]> ", IDIGNORE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        kittest::TempDir dir("boxterm");
        std::ofstream(dir.Host("in")) << c.input;
        kittest::Child peer(BOXPEER, {std::to_string(c.type) + " Remove the daemon?"},
                            {"WIN16_PRESENTER=terminal"}, dir.Host("out"), dir.Host("in"));
        ASSERT_EQ(peer.Wait(10000).status, 0) << peer.Output();
        EXPECT_NE(peer.Output().find(c.prompt), std::string::npos) << peer.Output();
        EXPECT_NE(peer.Output().find("result " + std::to_string(c.result)), std::string::npos)
            << peer.Output();
    }
}

} // namespace
