// Round trips between two processes of one desktop, PostMessage there and back and
// SendMessage, against a plain ping-pong of the same 16 bytes over a Unix-domain socket pair.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dospath.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/program.h"
#include "win16/user.h"

namespace fs = std::filesystem;

namespace {

// Each benchmark sends to another process and waits for its answer before the next iteration, so
// one item is one full round trip. The two message benchmarks share a window and a peer process
// that ThePeer sets up on first use and tears down at exit; they are skipped if the peer's window
// never appears. Posted echoes come back through this process's message loop to Home, which raises
// g_back, while sent messages return their answer directly. The socket benchmarks fork their own
// echo child for each run.
constexpr UINT kEcho = WM_USER + 1; // the peer posts kEchoed back to window wParam
constexpr UINT kEchoed = WM_USER + 2;
constexpr UINT kAdd = WM_USER + 3; // the peer answers wParam + lParam

bool g_back = false;

LRESULT Home(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kEchoed) {
        g_back = true;
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

struct Peer {
    HWND home = 0;
    HWND peer = 0;
    int pid = 0;
};

// The desktop of the run and its peer process, made once.
Peer& ThePeer() {
    static Peer p;
    // Only a found peer ends the call here; after a failed start the next call tries the setup
    // again.
    if (p.peer) return p;
    fs::path dir = fs::temp_directory_path() / ("desktop-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("WIN16_DESKTOP", dir.c_str(), 1);
    WNDCLASS wc{};
    wc.lpfnWndProc = Home;
    wc.lpszClassName = "BenchHome";
    RegisterClass(&wc);
    p.home = CreateWindow("BenchHome", "BenchHome", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
    std::string peer = win16::HostToDos(KIT_DESKPEER);
    UINT r = WinExec((peer + " serve BenchPeer").c_str(), SW_SHOWNORMAL);
    // WinExec reports success with a value above 32; anything else leaves pid 0.
    p.pid = r > 32 ? Win16ExecPid(r) : 0;
    // Polls for the peer's window up to 400 times, 25 ms apart, about 10 s in all; peer stays 0 if
    // it never shows.
    for (int i = 0; i < 400 && !(p.peer = FindWindow(nullptr, "BenchPeer")); ++i)
        Win16Wait(25);
    std::atexit([] {
        if (ThePeer().peer) DestroyWindow(ThePeer().peer);
        Win16WaitChild(ThePeer().pid, 2000, nullptr);
        fs::remove_all(fs::temp_directory_path() / ("desktop-bench-" + std::to_string(::getpid())));
    });
    return p;
}

void BM_PostMessageRoundTrip(benchmark::State& state) {
    Peer& p = ThePeer();
    if (!p.peer) {
        state.SkipWithError("no peer");
        return;
    }
    MSG m;
    for (auto _ : state) {
        // Cleared before the post, since the echo of the previous trip left it true.
        g_back = false;
        PostMessage(p.peer, kEcho, p.home, 1);
        // Other messages may arrive first and are dispatched too; WM_QUIT makes GetMessage return
        // 0 and ends the wait.
        while (!g_back && GetMessage(&m, 0, 0, 0))
            DispatchMessage(&m);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SendMessageRoundTrip(benchmark::State& state) {
    Peer& p = ThePeer();
    if (!p.peer) {
        state.SkipWithError("no peer");
        return;
    }
    LRESULT sum = 0;
    for (auto _ : state)
        sum += SendMessage(p.peer, kAdd, 1, 2);
    benchmark::DoNotOptimize(sum);
    // Each answer is 1 + 2 = 3, so 1000 iterations must sum to 3000.
    if (sum != 3 * static_cast<LRESULT>(state.iterations())) state.SkipWithError("wrong answers");
    state.SetItemsProcessed(state.iterations());
}

// The same 16 bytes there and back over a socket pair to a forked echo process.
void SocketPingPong(benchmark::State& state, int type) {
    int sv[2];
    if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    pid_t child = ::fork();
    // The child drops its copy of sv[0]; otherwise the parent's close would not end its recv.
    if (child == 0) {
        ::close(sv[0]);
        char b[16];
        // Ends when recv returns 0 after the parent closes; _exit skips the atexit handlers
        // inherited from the parent.
        for (;;) {
            ssize_t n = ::recv(sv[1], b, sizeof b, MSG_WAITALL);
            if (n != 16 || ::send(sv[1], b, 16, 0) != 16) ::_exit(0);
        }
    }
    ::close(sv[1]);
    // 15 characters and the terminating null make 16 bytes.
    char b[16] = "0123456789abcde";
    for (auto _ : state) {
        if (::send(sv[0], b, 16, 0) != 16 || ::recv(sv[0], b, 16, MSG_WAITALL) != 16) {
            state.SkipWithError("ping-pong");
            break;
        }
    }
    ::close(sv[0]);
    ::waitpid(child, nullptr, 0);
    state.SetItemsProcessed(state.iterations());
}

void BM_UnixSeqpacketPingPong(benchmark::State& state) {
    SocketPingPong(state, SOCK_SEQPACKET);
}
void BM_UnixStreamPingPong(benchmark::State& state) {
    SocketPingPong(state, SOCK_STREAM);
}

// Real time is measured because part of each trip is spent in the other process.
BENCHMARK(BM_UnixStreamPingPong)->MinTime(2)->UseRealTime();
BENCHMARK(BM_UnixSeqpacketPingPong)->MinTime(2)->UseRealTime();
BENCHMARK(BM_PostMessageRoundTrip)->MinTime(2)->UseRealTime();
BENCHMARK(BM_SendMessageRoundTrip)->MinTime(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
