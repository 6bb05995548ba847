// Posted messages through the platform's queue (PostMessage, GetMessage, DispatchMessage)
// against a minimal loop doing the same work per message: a time stamp, a window lookup and an
// indirect call, with its descriptors polled at the same cadence (after 64 messages or 10 ms,
// the clock looked at every 8 messages).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "win16/loop.h"
#include "win16/user.h"

namespace {

constexpr int kBatch = 256; // messages posted, then taken, per iteration

uint64_t g_count = 0;

LRESULT Count(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_USER) ++g_count;
    return 0;
}

// Idle connected sockets: one end of each is watched.
struct Sockets {
    std::vector<int> fds;
    explicit Sockets(int n) {
        for (int i = 0; i < n; ++i) {
            int sv[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) break;
            fds.push_back(sv[0]);
            fds.push_back(sv[1]);
        }
    }
    ~Sockets() {
        for (int f : fds)
            ::close(f);
    }
    int Watched(size_t i) const { return fds[2 * i]; }
    size_t Count() const { return fds.size() / 2; }
};

void Win16Loop(benchmark::State& state) {
    static HWND hwnd = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = Count;
        wc.lpszClassName = "BenchClass";
        RegisterClass(&wc);
        return CreateWindow("BenchClass", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
    }();
    Sockets sockets(static_cast<int>(state.range(0)));
    std::vector<std::unique_ptr<Win16FdWatch>> watches;
    for (size_t i = 0; i < sockets.Count(); ++i)
        watches.push_back(
            std::make_unique<Win16FdWatch>(sockets.Watched(i), WATCH_READ, [](unsigned) {}));
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            PostMessage(hwnd, WM_USER, static_cast<WPARAM>(i), i);
        MSG m;
        for (int i = 0; i < kBatch; ++i) {
            GetMessage(&m, 0, 0, 0);
            DispatchMessage(&m);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The minimal loop: a ring of messages, windows in a hash table, the same poll cadence.
struct MiniMsg {
    uint16_t hwnd, message, wParam;
    int32_t lParam;
    uint32_t time;
};

uint32_t Stamp() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

void MinimalLoop(benchmark::State& state) {
    Sockets sockets(static_cast<int>(state.range(0)));
    std::vector<pollfd> fds;
    for (size_t i = 0; i < sockets.Count(); ++i)
        fds.push_back({sockets.Watched(i), POLLIN, 0});
    std::unordered_map<uint16_t, WNDPROC> windows{{0x0100, Count}};
    MiniMsg ring[512];
    size_t head = 0, tail = 0;
    unsigned sincePoll = 0;
    uint32_t lastPoll = Stamp();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            ring[tail++ % 512] = MiniMsg{0x0100, WM_USER, static_cast<uint16_t>(i), i, Stamp()};
        for (int i = 0; i < kBatch; ++i) {
            ++sincePoll;
            if (!fds.empty() &&
                (sincePoll >= 64 || (sincePoll % 8 == 0 && Stamp() - lastPoll >= 10))) {
                ::poll(fds.data(), fds.size(), 0);
                sincePoll = 0;
                lastPoll = Stamp();
            }
            MiniMsg m = ring[head++ % 512];
            auto it = windows.find(m.hwnd);
            if (it != windows.end()) it->second(m.hwnd, m.message, m.wParam, m.lParam);
        }
    }
    benchmark::DoNotOptimize(g_count);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

} // namespace

BENCHMARK(Win16Loop)->ArgName("watches")->Arg(0)->Arg(1)->Arg(64);
BENCHMARK(MinimalLoop)->ArgName("watches")->Arg(0)->Arg(1)->Arg(64);

BENCHMARK_MAIN();
