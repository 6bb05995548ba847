// The shipped programs on a virtual X server, started from a program directory as a user starts
// them: each window appears on the screen when the program shows it, with the pixels of the
// program's own picture of it, and answers the pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/dirs.h"
#include "testing/support/run.h"
#include "testing/support/transcript.h"
#include "testing/support/xvfb.h"
#include "win16/surface.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kittest::XScreen;

namespace {

constexpr COLORREF kFrame = RGB(0, 0, 0), kFace = RGB(192, 192, 192);

// Where a picture shows a push button's face: the pixels of the face's grey in runs of 20 or
// more across (the text's smoothing greys no such run).
RECT Face(const win16::Surface& s) {
    int top = s.height, bottom = 0, left = s.width, right = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0, run = 0; x < s.width; ++x) {
            run = s.At(x, y) == kFace ? run + 1 : 0;
            if (run < 20) continue;
            top = std::min(top, y), bottom = std::max(bottom, y + 1);
            left = std::min(left, x - run + 1), right = std::max(right, x + 1);
        }
    return RECT{static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
                static_cast<int16_t>(bottom)};
}

class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.Started()) GTEST_SKIP() << "no X server: " << server_.Error();
        screen_ = std::make_unique<XScreen>(server_.Display());
        ASSERT_TRUE(screen_->Open());
        fs::create_directories(dir_.Path() / "shots");
    }

    // The environment of a user's start on this display, with the pictures and boxes kept.
    std::vector<std::string> Env() const {
        return {"DISPLAY=" + server_.Display(), "WIN16_FONTS=",
                "WIN16_SCREENSHOTS=" + dir_.Host("shots"),
                "WIN16_TRANSCRIPT=" + dir_.Host("boxes.jsonl")};
    }
    std::unique_ptr<kittest::Child> Start(const std::string& program,
                                          const std::vector<std::string>& args = {},
                                          std::vector<std::string> env = {}) {
        for (auto& e : Env())
            env.push_back(e);
        return dir_.Start(program, args, env, dir_.Host(program + ".out"));
    }
    // The picture a program wrote of its modal box.
    std::vector<win16::Surface> Box(int opened) const {
        win16::Surface s;
        if (!win16::ReadPng(dir_.Host("shots/box-" + std::to_string(opened) + ".png"), s)) return {};
        return {s};
    }

    // The pictures the programs wrote of their windows of a class.
    std::vector<win16::Surface> Pictures(const std::string& className) const {
        std::vector<win16::Surface> out;
        for (const auto& line : kittest::ReadTranscript(dir_.Path() / "shots" / "windows.jsonl")) {
            if (line["class"] != className) continue;
            win16::Surface s;
            if (win16::ReadPng((dir_.Path() / "shots" / line["file"].get<std::string>()).string(),
                               s))
                out.push_back(std::move(s));
        }
        return out;
    }
    static bool Same(const win16::Surface& a, const win16::Surface& b) {
        return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
    }
    // Waits (at most 5 s) for the window on the screen to show one of pictures() exactly; the
    // pixels shown.
    win16::Surface ShowsOneOf(const XScreen::Window& w,
                              const std::function<std::vector<win16::Surface>()>& pictures) {
        win16::Surface shown;
        auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) {
            if (screen_->Grab(w.id, shown))
                for (const auto& p : pictures())
                    if (Same(p, shown)) return shown;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the screen never showed the program's picture of \"" << w.name << "\"";
        return shown;
    }
    std::optional<XScreen::Window> WaitForClass(const std::string& className, int ms = 10000) {
        return screen_->WaitFor([&](const XScreen::Window& w) { return w.className == className; },
                                ms);
    }

    kittest::Xvfb server_;
    std::unique_ptr<XScreen> screen_;
    kittest::ProgramDir dir_{'D', "screen"};
};

TEST_F(Screen, SplashShowsItsPictureForFourSecondsAndStartsTheClient) {
    // A stand-in client that notes it was started.
    dir_.Write("VL1.EXE", "#!/bin/sh\necho started >> \"$(dirname \"$0\")/started\"\n");
    fs::permissions(dir_.Path() / "VL1.EXE", fs::perms::owner_all, fs::perm_options::replace);
    auto start = Clock::now();
    auto splash = Start("SPLASH.EXE");
    auto w = WaitForClass("SplashWClass", 5000);
    auto mapped = Clock::now();
    ASSERT_TRUE(w) << splash->Output();
    EXPECT_LE(mapped - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(w->x, 70);
    EXPECT_EQ(w->y, 85);
    EXPECT_EQ(w->width, 500);
    EXPECT_EQ(w->height, 325);
    win16::Surface shown = ShowsOneOf(*w, [&] { return Pictures("SplashWClass"); });
    EXPECT_EQ(shown.At(4 + 20, 4 + 22), RGB(128, 128, 128)); // the bitmap's frame
    ASSERT_TRUE(screen_->WaitGone(w->id, 6000));
    auto gone = Clock::now();
    EXPECT_GE(gone - mapped, std::chrono::milliseconds(4000));
    EXPECT_LE(gone - mapped, std::chrono::milliseconds(4500));
    EXPECT_EQ(splash->Wait(5000).status, 0);
    EXPECT_EQ(dir_.Read("started"), "started\n");
}

TEST_F(Screen, WatchersDialogEndsTheWatcherWhenItsButtonIsClicked) {
    dir_.Write("vl1.ini", "[Daemon]\r\ndbgwin=1\r\n[AutoSchedule]\r\nAutoConnect=1\r\n"
                          "TOD=7:05pm\r\nDOW=127\r\n");
    auto watcher = Start("WATCHER.EXE");
    auto w = screen_->WaitFor(
        [](const XScreen::Window& w) { return w.name == "Veltrin Daemon Watch Window"; }, 10000);
    ASSERT_TRUE(w) << watcher->Output();
    win16::Surface shown = ShowsOneOf(*w, [&] { return Pictures(w->className); });
    RECT face = Face(shown);
    ASSERT_GT(face.bottom, face.top) << "no button in the picture";
    ASSERT_TRUE(
        screen_->Click(w->x + (face.left + face.right) / 2, w->y + (face.top + face.bottom) / 2));
    EXPECT_EQ(watcher->Wait(10000).status, 0) << watcher->Output();
    EXPECT_TRUE(screen_->WaitGone(w->id, 2000));
}

TEST_F(Screen, KitBoxShowsItsWholeButtonAndIsAnsweredByAClick) {
    auto client = Start("VL1.EXE", {"--slots", "--exit", "30000"});
    auto w = screen_->WaitFor([](const XScreen::Window& w) { return w.name == "Error Message"; },
                              10000);
    ASSERT_TRUE(w) << client->Output();
    win16::Surface shown = ShowsOneOf(*w, [&] {
        auto all = Pictures(w->className);
        for (auto& b : Box(1))
            all.push_back(b);
        return all;
    });
    RECT face = Face(shown);
    ASSERT_GT(face.bottom, face.top) << "no button in the picture";
    ASSERT_TRUE(
        screen_->Click(w->x + (face.left + face.right) / 2, w->y + (face.top + face.bottom) / 2));
    std::vector<nlohmann::json> boxes;
    auto end = Clock::now() + std::chrono::seconds(10);
    while ((boxes = kittest::ReadTranscript(dir_.Host("boxes.jsonl"))).empty() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    client->Stop(5000);
    ASSERT_EQ(boxes.size(), 1u) << client->Output();
    EXPECT_EQ(boxes[0]["answer"], "x11");
    EXPECT_EQ(boxes[0]["chosen"]["index"], 0);
    // The button's frame, in the client area below the caption, drawn whole on the screen.
    auto frame = boxes[0]["frame"], button = boxes[0]["buttons"][0]["frame"];
    int height = frame[3].get<int>() - frame[1].get<int>();
    int l = button[0].get<int>() + 1, t = button[1].get<int>() + 20, r = button[2].get<int>() + 1,
        b = button[3].get<int>() + 20;
    EXPECT_LE(button[3].get<int>() + 21, height) << boxes[0].dump();
    ASSERT_LT(b, shown.height);
    int mx = (l + r) / 2, my = (t + b) / 2;
    for (auto [x, y] : {std::pair{mx, t}, {mx, b - 1}, {l, my}, {r - 1, my}})
        EXPECT_EQ(shown.At(x, y), kFrame) << x << "," << y;
}

TEST_F(Screen, RefreshShowsItsProgressWhileItDownloads) {
    // An archive of 120 kB served in pieces of 500 bytes: many steps of "N% done". It is no archive
    // of updates, so the download ends in the failure box, answered by the script.
    std::mt19937 random(5);
    std::string junk(120000, 0);
    for (char& c : junk)
        c = static_cast<char>(random());
    dir_.Write("update.bin", junk);
    dir_.Write("answers", "0\n");
    fs::create_directories(dir_.Path() / "win");
    dir_.Write("win/KVA_app0.ini", "[Sched]\r\nIvl=10\r\n");
    kittest::BackgroundProgram service(
        std::string(KIT_PROGDIR) + "/vl1service",
        {"--port", "0", "--max-seconds", "60", "--upgrade-query", "3.0.1", "--upgrade-archive",
         dir_.Host("update.bin"), "--upgrade-piece-size", "500"},
        {}, dir_.Host("service.out"));
    std::smatch m;
    std::regex listening("listening on udp 127\\.0\\.0\\.1:([0-9]+)");
    auto end = Clock::now() + std::chrono::seconds(10);
    std::string out;
    while (!std::regex_search(out = dir_.Read("service.out"), m, listening) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(m.size() > 1) << out;
    dir_.Write("VL1.INI", "[COMM]\r\nHOST=127.0.0.1\r\nPORT=" + m[1].str() +
                              "\r\nUseWinsock=1\r\n[Upgrade]\r\nWatchdog=10\r\n");
    auto refresh =
        Start("REFRESH.EXE", {"3.0.1.2.3.4.5.6.7.8.9"},
              {"WIN16_WINDIR=" + dir_.Host("win"), "WIN16_ANSWERS=" + dir_.Host("answers")});
    auto w = screen_->WaitFor([](const XScreen::Window& w) { return w.name == "Veltrin Upgrade"; },
                              20000);
    ASSERT_TRUE(w) << refresh->Output();
    // What the screen shows while the window is there: each one of the program's pictures.
    std::vector<win16::Surface> seen;
    win16::Surface shown;
    while (screen_->Grab(w->id, shown)) {
        if (seen.empty() || !Same(seen.back(), shown)) seen.push_back(shown);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(refresh->Wait(30000).status, 1) << refresh->Output(); // the upgrade failed
    EXPECT_NE(dir_.Read("boxes.jsonl").find("\"text\":\"Error Updating Software\""),
              std::string::npos);
    auto pictures = Pictures(w->className);
    EXPECT_GE(seen.size(), 3u) << "the text did not change on the screen";
    for (const auto& s : seen) {
        bool known = false;
        for (const auto& p : pictures)
            known = known || Same(p, s);
        EXPECT_TRUE(known) << "a picture on the screen the program never drew";
    }
}

// With no service to answer, the dialog keeps its first text: it is on the screen all the same,
// though its owner, the program's main window, stays hidden.
TEST_F(Screen, RefreshShowsItsProgressDialogBeforeAnythingChangesInIt) {
    fs::create_directories(dir_.Path() / "win");
    dir_.Write("win/KVA_app0.ini", "[Sched]\r\nIvl=10\r\n");
    dir_.Write("VL1.INI", "[COMM]\r\nHOST=127.0.0.1\r\nPORT=9\r\nUseWinsock=1\r\n");
    auto refresh = Start("REFRESH.EXE", {"3.0.1.2.3.4.5.6.7.8.9"},
                         {"WIN16_WINDIR=" + dir_.Host("win")});
    auto w = screen_->WaitFor([](const XScreen::Window& w) { return w.name == "Veltrin Upgrade"; },
                              10000);
    ASSERT_TRUE(w) << refresh->Output();
    ShowsOneOf(*w, [&] { return Pictures(w->className); });
    refresh->Stop(5000);
}

// A display that cannot be opened: said once, and the program goes on as without one.
TEST(NoScreen, ProgramGoesOnHeadless) {
    kittest::ProgramDir dir{'D', "noscreen"};
    kittest::RunResult r = dir.Run("VL1.EXE", {"--slots", "--exit", "200"},
                                   {"DISPLAY=:65000", "WIN16_TRANSCRIPT=" + dir.Host("boxes.jsonl")});
    std::string said = "presenter: cannot open the display :65000; going on headless";
    size_t at = r.output.find(said);
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(said, at + 1), std::string::npos) << r.output;
    auto boxes = kittest::ReadTranscript(dir.Host("boxes.jsonl"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["answer"], "none");
}

// The README's pictures are what the running programs show now, taken again as SHOTS.EXE takes
// them.
TEST(Readme, PicturesAreTheRunningProgramsOwn) {
    kittest::TempDir made{"shots"};
    kittest::RunResult r = kittest::RunProgram(KIT_SHOTS, {made.Host()});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* file : {"splash.png", "box.png", "progress.png", "watch.png", "log-window.png"}) {
        win16::Surface now, committed;
        ASSERT_TRUE(win16::ReadPng(made.Host(file), now)) << file;
        ASSERT_TRUE(win16::ReadPng(std::string(KIT_DOCS "/") + file, committed)) << file;
        EXPECT_TRUE(now.width == committed.width && now.pixels == committed.pixels)
            << "docs/" << file << " is not the program's picture now: build/bin/SHOTS.EXE docs";
    }
}

} // namespace
