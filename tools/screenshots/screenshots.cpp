// screenshots: the README's pictures, taken from an X server of its own (Xvfb) while the
// programs of the build's program directory run there as a user starts them:
//   SHOTS.EXE DIR     writes DIR/splash.png, box.png (a kit box), progress.png (REFRESH's
//                     progress dialog), watch.png (WATCHER's watch dialog) and log-window.png
// Each is taken once the screen shows exactly the program's own picture of the window.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/dirs.h"
#include "testing/support/run.h"
#include "testing/support/xvfb.h"
#include "win16/surface.h"

namespace fs = std::filesystem;
using kittest::XScreen;

namespace {

struct Shot {
    const char* file;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::function<void(const kittest::ProgramDir&)> prepare;
    std::function<bool(const XScreen::Window&)> window;
};

bool Named(const XScreen::Window& w, const char* name) {
    return w.name == name;
}

// The pictures the program wrote of its windows (and boxes) so far.
std::vector<win16::Surface> Pictures(const fs::path& shots) {
    std::vector<win16::Surface> out;
    for (const auto& e : fs::directory_iterator(shots)) {
        win16::Surface s;
        if (e.path().extension() == ".png" && win16::ReadPng(e.path().string(), s))
            out.push_back(std::move(s));
    }
    return out;
}

bool Take(const Shot& shot, XScreen& screen, const std::string& display, const fs::path& out) {
    kittest::ProgramDir dir('D', "shots");
    fs::path shots = dir.Path() / "shots";
    fs::create_directories(shots);
    fs::create_directories(dir.Path() / "win");
    if (shot.prepare) shot.prepare(dir);
    std::vector<std::string> env = {"DISPLAY=" + display, "WIN16_FONTS=",
                                    "WIN16_SCREENSHOTS=" + shots.string(),
                                    "WIN16_WINDIR=" + dir.Host("win")};
    env.insert(env.end(), shot.env.begin(), shot.env.end());
    auto child = dir.Start(shot.program, shot.args, env, dir.Host("out"));
    // The window, while the program runs (at most 20 s).
    std::optional<XScreen::Window> w;
    for (int i = 0; i < 100 && !w && child->CpuSeconds() >= 0; ++i)
        w = screen.WaitFor(shot.window, 200);
    // Taken once the program has drawn nothing new for 300 ms and the screen shows one of its
    // pictures.
    bool taken = false;
    win16::Surface shown;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto still = std::chrono::steady_clock::now();
    size_t count = 0;
    while (w && !taken && std::chrono::steady_clock::now() < end) {
        std::vector<win16::Surface> pictures = Pictures(shots);
        auto now = std::chrono::steady_clock::now();
        if (pictures.size() != count) count = pictures.size(), still = now;
        if (now - still >= std::chrono::milliseconds(300) && screen.Grab(w->id, shown))
            for (const auto& p : pictures)
                taken = taken || (p.width == shown.width && p.pixels == shown.pixels);
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child->Stop(5000);
    std::string error;
    if (taken && win16::WritePng(shown, out.string(), &error)) return true;
    std::fprintf(stderr, "screenshots: %s: %s\n", shot.file,
                 !w ? "the window did not appear" : !taken ? "the screen never showed it"
                                                           : error.c_str());
    std::fprintf(stderr, "%s", child->Output().c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: SHOTS.EXE DIR\n");
        return 2;
    }
    fs::path dir = argv[1];
    std::error_code ec;
    fs::create_directories(dir, ec);
    kittest::Xvfb server;
    if (!server.Started()) {
        std::fprintf(stderr, "screenshots: %s\n", server.Error().c_str());
        return 1;
    }
    XScreen screen(server.Display());
    if (!screen.Open()) {
        std::fprintf(stderr, "screenshots: cannot open the display %s\n", server.Display().c_str());
        return 1;
    }
    // The upgrade program on a port where no service answers: it shows its first progress
    // for 20 seconds.
    auto unanswered = [](const kittest::ProgramDir& d) {
        d.Write("win/KVA_app0.ini", "[Sched]\r\nIvl=10\r\n");
        d.Write("VL1.INI", "[COMM]\r\nHOST=127.0.0.1\r\nPORT=9\r\nUseWinsock=1\r\n");
    };
    const Shot shots[] = {
        {"splash.png", "SPLASH.EXE", {}, {},
         [](const kittest::ProgramDir& d) {
             d.Write("VL1.EXE", "#!/bin/sh\n"); // no client in front of the splash
             fs::permissions(d.Path() / "VL1.EXE", fs::perms::owner_all);
         },
         [](const XScreen::Window& w) { return w.className == "SplashWClass"; }},
        {"box.png", "VL1.EXE", {"--slots", "--exit", "30000"}, {}, nullptr,
         [](const XScreen::Window& w) { return Named(w, "Error Message"); }},
        {"progress.png", "REFRESH.EXE", {"3.0.1.2.3.4.5.6.7.8.9"}, {}, unanswered,
         [](const XScreen::Window& w) { return Named(w, "Veltrin Upgrade"); }},
        {"watch.png", "WATCHER.EXE", {}, {"WIN16_CLOCK=2024-03-06 12:00:00", "TZ=UTC"},
         [](const kittest::ProgramDir& d) {
             d.Write("vl1.ini", "[Daemon]\r\ndbgwin=1\r\n[AutoSchedule]\r\nAutoConnect=1\r\n"
                                "TOD=7:05pm\r\nDOW=127\r\n");
         },
         [](const XScreen::Window& w) { return Named(w, "Veltrin Daemon Watch Window"); }},
        {"log-window.png", "VL1.EXE", {"--log-window", "--log", "10", "--exit", "30000"}, {},
         nullptr, [](const XScreen::Window& w) { return Named(w, "Log Window"); }},
    };
    int status = 0;
    for (const Shot& s : shots)
        if (!Take(s, screen, server.Display(), dir / s.file)) status = 1;
    return status;
}
