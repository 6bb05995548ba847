// The sample client's log window on the display: read to its end with the keys and the wheel.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "testing/support/dirs.h"
#include "testing/support/run.h"
#include "testing/support/transcript.h"

namespace {

using LogWindowOnTheScreen = OnDisplay;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(LogWindowOnTheScreen, CtrlEndShowsTheLastLine) {
    kittest::ProgramDir dir('D', "logwin");
    // Forty napping chores write more trace lines than the window shows.
    std::vector<std::string> args{"--log-window", "--log", "10"};
    for (int i = 0; i < 40; ++i) {
        args.push_back("--nap");
        args.push_back("1");
    }
    args.push_back("--exit");
    args.push_back("30000");
    std::filesystem::create_directories(dir.Path() / "shots");
    auto client =
        dir.Start("VL1.EXE", args, {DisplaySetting(), "WIN16_SCREENSHOTS=" + dir.Host("shots")},
                  dir.Host("out"));
    auto w = MappedWindow("Log Window");
    ASSERT_TRUE(w) << client->Output();
    ASSERT_TRUE(
        WaitFor([&] { return Count(client->Output(), "nap chore: back after") == 40; }, 20000))
        << client->Output();
    // The display shows one of the pictures the client drew of its log window.
    auto drawnByTheClient = [&](const win16::Surface& shown) {
        for (const auto& line : kittest::ReadTranscript(dir.Host("shots/windows.jsonl"))) {
            win16::Surface png;
            if (line["class"] == "yTextWindow" &&
                win16::ReadPng(dir.Host("shots/" + line["file"].get<std::string>()), png) &&
                png.width == shown.width && png.pixels == shown.pixels)
                return true;
        }
        return false;
    };
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(x_, *w, &a));
    // The vertical bar's thumb: its top edge right below the up arrow at the first line, right
    // above the down arrow (and the horizontal bar) at the last.
    const int thumbX = a.width - 10, atFirst = 20 + 1 + 17,
              atLast = a.height - 1 - 17 - 17 - 17 - 1;
    auto thumbAt = [&](int y) {
        return WaitFor(
            [&] {
                win16::Surface shown = Grab(*w);
                return shown.At(thumbX, y) == RGB(0, 0, 0) && drawnByTheClient(shown);
            },
            5000);
    };
    Key(*w, XK_Home, XK_Control_L);
    EXPECT_TRUE(thumbAt(atFirst)) << "Ctrl+Home";
    Key(*w, XK_End, XK_Control_L);
    EXPECT_TRUE(thumbAt(atLast)) << "Ctrl+End";
    // The wheel scrolls back up from the end.
    Click(*w, a.width / 2, a.height / 2, 4);
    EXPECT_TRUE(WaitFor([&] { return Grab(*w).At(thumbX, atLast) != RGB(0, 0, 0); }, 5000));
    client->Stop(5000);
}

} // namespace
