// Stream circuits over each stack against raw TCP in a plain poll() loop, all with the 2-byte
// length framing, on loopback in one thread: round trips (the circuit echoes what a peer
// sends) and one-way transfer (the circuit writes, or reads, back to back). The one-way runs
// also count how often the circuit's chores napped. The compressing circuit's round trips
// carry text; its peer compresses and expands with the core library in the same thread.

#include <arpa/inet.h>
#include <fcntl.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dc/dc.h"
#include "core/module/dynamicdll.h"
#include "core/module/registry.h"
#include "core/sched/commsched.h"
#include "core/sched/scheduler.h"
#include "core/sched/slotset.h"
#include "framework/application.h"
#include "framework/inifile.h"
#include "framework/window.h"
#include "net/chores/chores.h"
#include "net/circuit/circuit.h"
#include "net/css/css.h"
#include "net/dcircuit/dcircuit.h"
#include "win16/kernel.h"
#include "win16/loop.h"

namespace {

constexpr int kSizes[] = {20, 1000, 4096};

// ---- the client's side: window, schedulers, comm subsystem

class ClientWindow : public cFrameWindow {
public:
    ClientWindow() : cFrameWindow("Veltrin") {}

protected:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        yBrnMsg m;
        m.SetMessage(msg);
        m.SetWParam(wParam);
        m.SetLParam(lParam);
        if (msg == kBrnMsgWake) {
            yMsgNotifier* n = GetSlotSet()->Take(wParam);
            n->Notify(&m);
            delete n;
            return 0;
        }
        if (msg == kBrnMsgEvent) {
            GetCommScheduler()->Wake(&m);
            return 0;
        }
        return cFrameWindow::OnMessage(msg, wParam, lParam);
    }
};

struct Env {
    Env() {
        char tmpl[] = "/tmp/netbenchXXXXXX";
        dir = mkdtemp(tmpl);
        std::FILE* f = std::fopen((dir + "/vl1.ini").c_str(), "wb");
        std::fputs("[Sched]\r\n", f);
        std::fclose(f);
        std::string dos = "C:" + dir + "\\vl1.ini";
        for (char& c : dos)
            if (c == '/') c = '\\';
        ini = new cIniFile(dos.c_str());
        SetIniFile(ini);
        SetApplication(&app);
        app.SetMainWindow(&window);
        CreateSchedulers(&app);
    }
    ~Env() {
        DestroySchedulers(&app);
        SetApplication(nullptr);
        SetIniFile(nullptr);
        delete ini;
        std::filesystem::remove_all(dir);
    }
    // Ends the wait of the turn under way: a peer's watch has changed what the benchmark
    // waits for, and the loop only wakes for messages, timers and the stacks' descriptors.
    void Wake() { PostMessage(window.Handle(), WM_USER + 0x7F, 0, 0); }
    // One turn of the client's loop, blocking while nothing is due.
    void Turn() {
        app.Step();
        if (Win16MessageReady()) return;
        DWORD wait = app.IdleWait();
        if (wait) Win16Wait(wait > 1000 ? 1000 : wait);
    }
    std::string dir;
    cIniFile* ini = nullptr;
    cApplication app{"bench", 0, ""};
    ClientWindow window;
};

Env* g_env = nullptr;

class Stack {
public:
    explicit Stack(bool winsock) {
        css_ = new yCSS(winsock, new yDynamicDLL(winsock ? "WINSOCK.DLL" : "SOCKET.DLL"));
        SetCommSubsystem(css_);
        if (winsock) {
            std::vector<uint8_t> data(398);
            reinterpret_cast<int16_t (*)(uint16_t, void*)>(
                css_->StackLibrary()->GetProcByName("WSAStartup"))(0x0101, data.data());
        } else {
            reinterpret_cast<int16_t (*)()>(css_->StackLibrary()->GetProcByName("skt_setup"))();
        }
    }
    ~Stack() {
        if (css_->UsesWinsock())
            reinterpret_cast<int16_t (*)()>(css_->StackLibrary()->GetProcByName("WSACleanup"))();
        SetCommSubsystem(nullptr);
        delete css_;
    }

private:
    yCSS* css_;
};

class Callback : public yCircuitCallback {
public:
    explicit Callback(std::function<void(int16_t, int16_t)> f) : f_(std::move(f)) {}
    void Notify(int16_t status, int16_t size, void*) override { f_(status, size); }

private:
    std::function<void(int16_t, int16_t)> f_;
};

// ---- plain sockets

int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("connect");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::string Frame(int size) {
    std::string f(static_cast<size_t>(size) + 2, 'm');
    f[0] = static_cast<char>(size & 0xFF);
    f[1] = static_cast<char>(size >> 8);
    return f;
}

void SendAll(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) off += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN) throw std::runtime_error("send");
        else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

// Bytes readable now, counted and thrown away.
size_t Drain(int fd) {
    static char buf[1 << 16];
    size_t total = 0;
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return total;
        total += static_cast<size_t>(n);
    }
}

// ---- a circuit with its peer

// Closes and deletes a circuit and its peer's descriptor, letting the loop see the close out.
void CloseCircuit(yLowCircuit* circuit, int peer) {
    bool closed = false;
    Callback close([&](int16_t, int16_t) { closed = true; });
    circuit->Close(&close);
    for (DWORD start = GetTickCount(); !closed && GetTickCount() - start < 5000;) {
        g_env->Wake(); // nothing of the benchmark's own wakes the loop now
        g_env->Turn();
    }
    delete circuit;
    ::close(peer);
    for (int i = 0; i < 10; ++i)
        g_env->app.Step();
}

// A connected server circuit: the peer's descriptor is watched by the client's loop, so the
// loop wakes when the peer has something to read.
struct CircuitPair {
    explicit CircuitPair(bool winsock) : stack(winsock) {
        bool opened = false;
        Callback open([&](int16_t st, int16_t) { opened = st == 0; });
        server = new yServer(0);
        server->Open(&open);
        peer = Connect(server->LocalPort());
        while (!opened)
            g_env->Turn();
        watch.Watch(peer, WATCH_READ, [this](unsigned) {
            received += Drain(peer);
            g_env->Wake();
        });
    }
    ~CircuitPair() {
        watch.Reset();
        CloseCircuit(server, peer);
    }
    // Runs the client's loop until the peer has received `want` bytes in all. The peer is
    // drained before each wait, so that the wait starts with nothing pending on it.
    void Until(size_t want) {
        while (received < want) {
            g_env->app.Step();
            received += Drain(peer);
            if (received >= want || Win16MessageReady()) continue;
            DWORD wait = g_env->app.IdleWait();
            if (wait) Win16Wait(wait > 5 ? 5 : wait);
        }
    }
    uint32_t Naps() const {
        return server->ReadChore()->Naps() + server->WriteChore()->Naps();
    }
    Stack stack;
    yServer* server;
    int peer;
    Win16FdWatch watch;
    size_t received = 0;
};

void CircuitRoundTrip(benchmark::State& state, bool winsock) {
    int size = static_cast<int>(state.range(0));
    auto pair = std::make_unique<CircuitPair>(winsock);
    CircuitPair& p = *pair;
    std::string body(static_cast<size_t>(size), '\0');
    // The circuit echoes: wait for a message, read it, write it back, wait again.
    Callback *wait, *read, *write;
    wait = new Callback([&](int16_t st, int16_t n) {
        if (st == 0) p.server->Read(read, body.data(), n);
    });
    read = new Callback([&](int16_t st, int16_t n) {
        if (st == 0) p.server->Write(write, body.data(), n);
    });
    write = new Callback([&](int16_t st, int16_t) {
        if (st == 0) p.server->WaitForMessage(wait);
    });
    p.server->WaitForMessage(wait);
    std::string frame = Frame(size);
    for (auto _ : state) {
        size_t want = p.received + frame.size();
        SendAll(p.peer, frame);
        p.Until(want);
    }
    state.counters["trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    pair.reset(); // closed: no callback is notified after this
    delete wait;
    delete read;
    delete write;
}

// The circuit writes message after message; the peer reads them.
void CircuitSend(benchmark::State& state, bool winsock) {
    int size = static_cast<int>(state.range(0));
    auto pair = std::make_unique<CircuitPair>(winsock);
    CircuitPair& p = *pair;
    std::string body(static_cast<size_t>(size), 'm');
    Callback* write;
    write = new Callback([&](int16_t st, int16_t) {
        if (st == 0) p.server->Write(write, body.data(), static_cast<int16_t>(size));
    });
    p.server->Write(write, body.data(), static_cast<int16_t>(size));
    size_t frame = static_cast<size_t>(size) + 2;
    size_t base = p.received;
    uint32_t naps0 = p.Naps();
    for (auto _ : state) {
        base += frame;
        p.Until(base);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["naps"] = static_cast<double>(p.Naps() - naps0);
    state.counters["naps/1000msg"] =
        1000.0 * (p.Naps() - naps0) / static_cast<double>(state.iterations());
    pair.reset();
    delete write;
}

// The peer writes message after message as fast as the socket takes them; the circuit reads.
void CircuitReceive(benchmark::State& state, bool winsock) {
    int size = static_cast<int>(state.range(0));
    auto pair = std::make_unique<CircuitPair>(winsock);
    CircuitPair& p = *pair;
    std::string body(static_cast<size_t>(size), '\0');
    uint64_t messages = 0;
    Callback *wait, *read;
    wait = new Callback([&](int16_t st, int16_t n) {
        if (st == 0) p.server->Read(read, body.data(), n);
    });
    read = new Callback([&](int16_t st, int16_t) {
        if (st != 0) return;
        ++messages;
        p.server->WaitForMessage(wait);
    });
    p.server->WaitForMessage(wait);
    std::string frames;
    for (int i = 0; i < 64; ++i)
        frames += Frame(size);
    size_t sent = 0; // offset into the repeating frames
    Win16FdWatch out;
    ::fcntl(p.peer, F_SETFL, O_NONBLOCK);
    out.Watch(p.peer, WATCH_WRITE, [&](unsigned) {
        for (;;) {
            ssize_t n = ::send(p.peer, frames.data() + sent, frames.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent = (sent + static_cast<size_t>(n)) % frames.size();
        }
        PostMessage(g_env->window.Handle(), 0, 0, 0);
    });
    uint32_t naps0 = p.Naps();
    uint64_t target = 0;
    for (auto _ : state) {
        ++target;
        while (messages < target)
            g_env->Turn();
    }
    out.Reset();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["naps"] = static_cast<double>(p.Naps() - naps0);
    state.counters["naps/1000msg"] =
        1000.0 * (p.Naps() - naps0) / static_cast<double>(state.iterations());
    pair.reset();
    delete wait;
    delete read;
}

// ---- the compressing circuit

// A framed-message reader over a non-blocking descriptor.
struct FrameReader {
    // Reads what is there; true when a whole message is in body.
    bool Step(int fd) {
        for (;;) {
            size_t want = have < 2 ? 2 - have : 2 + length - have;
            char* to = have < 2 ? prefix + have : &body[have - 2];
            ssize_t n = ::recv(fd, to, want, MSG_DONTWAIT);
            if (n <= 0) return false;
            have += static_cast<size_t>(n);
            if (have == 2) {
                length = static_cast<uint8_t>(prefix[0]) | (static_cast<uint8_t>(prefix[1]) << 8);
                body.resize(length);
            }
            if (have >= 2 && have == 2 + length) {
                have = 0;
                return true;
            }
        }
    }
    char prefix[2] = {};
    size_t have = 0, length = 0;
    std::string body;
};


// Text messages of a size: words of the service's kind, different from message to message.
std::vector<std::string> Texts(int size, int count) {
    static const char* words[] = {"veltrin ", "circuit ", "message ", "server ",  "client ",
                                  "compressed ", "block ", "session ", "echo ",  "text ",
                                  "forum ",   "mail ",  "account ", "download ", "news "};
    std::vector<std::string> out;
    uint32_t k = 1;
    for (int i = 0; i < count; ++i) {
        std::string s;
        while (static_cast<int>(s.size()) < size) {
            k = k * 1103515245u + 12345u;
            s += words[(k >> 16) % 15];
            if ((k >> 8) % 7 == 0) s += std::to_string(k % 1000) + ' ';
        }
        s.resize(static_cast<size_t>(size));
        out.push_back(s);
    }
    return out;
}

// A yDCircuit accepting its peer directly: the application request needs a session, which the
// benchmark leaves out.
struct CompressedPair {
    explicit CompressedPair(bool winsock) : stack(winsock) {
        bool opened = false;
        Callback open([&](int16_t st, int16_t) { opened = st == 0; });
        circuit = new yDCircuit(7);
        circuit->yServer::Open(&open);
        peer = Connect(circuit->LocalPort());
        ::fcntl(peer, F_SETFL, O_NONBLOCK);
        while (!opened)
            g_env->Turn();
        watch.Watch(peer, WATCH_READ, [this](unsigned) {
            while (reader.Step(peer)) {
                auto* b = reinterpret_cast<const uint8_t*>(reader.body.data());
                DcResult r = expander.Expand(b, reader.body.size(), echoed.data(), echoed.size());
                if (!r) throw std::runtime_error("the echo does not expand");
                echoedLength = r.length;
                wire += reader.body.size() + 2;
                ++echoes;
            }
            g_env->Wake();
        });
    }
    ~CompressedPair() {
        watch.Reset();
        CloseCircuit(circuit, peer);
    }
    Stack stack;
    yDCircuit* circuit;
    int peer;
    Win16FdWatch watch;
    FrameReader reader;
    DcCompressor compressor;
    DcExpander expander;
    std::vector<uint8_t> echoed = std::vector<uint8_t>(32768);
    size_t echoedLength = 0;
    uint64_t echoes = 0;
    uint64_t wire = 0; // bytes on the wire, prefixes included, both ways
};

// The circuit echoes text: the peer sends a compressed block, the circuit reads and expands
// it, writes the message back (compressed again), and the peer expands the echo.
void CompressedRoundTrip(benchmark::State& state, bool winsock) {
    int size = static_cast<int>(state.range(0));
    auto pair = std::make_unique<CompressedPair>(winsock);
    CompressedPair& p = *pair;
    // Enough different messages that the compressor's history holds none of them again.
    std::vector<std::string> texts = Texts(size, std::max(64, 65536 / size));
    std::vector<uint8_t> body(std::max<size_t>(static_cast<size_t>(size) + 3, 4096));
    Callback *wait, *read, *write;
    wait = new Callback([&](int16_t st, int16_t n) {
        if (st == 0) p.circuit->Read(read, body.data(), n);
    });
    read = new Callback([&](int16_t st, int16_t n) {
        if (st == 0) p.circuit->Write(write, body.data(), n);
    });
    write = new Callback([&](int16_t st, int16_t) {
        if (st == 0) p.circuit->WaitForMessage(wait);
    });
    p.circuit->WaitForMessage(wait);
    std::vector<uint8_t> block(DcCompressor::BlockCapacity(static_cast<size_t>(size)) + 2);
    size_t next = 0;
    for (auto _ : state) {
        const std::string& text = texts[next++ % texts.size()];
        DcResult r = p.compressor.Compress(reinterpret_cast<const uint8_t*>(text.data()),
                                           text.size(), block.data() + 2, block.size() - 2);
        if (!r) throw std::runtime_error("compress");
        block[0] = static_cast<uint8_t>(r.length);
        block[1] = static_cast<uint8_t>(r.length >> 8);
        SendAll(p.peer, std::string(reinterpret_cast<char*>(block.data()), r.length + 2));
        p.wire += r.length + 2;
        uint64_t want = p.echoes + 1;
        while (p.echoes < want)
            g_env->Turn();
        if (p.echoedLength != text.size() ||
            std::memcmp(p.echoed.data(), text.data(), text.size()) != 0)
            throw std::runtime_error("the echo differs");
    }
    state.counters["trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["wire B/msg"] =
        static_cast<double>(p.wire) / (2.0 * static_cast<double>(state.iterations()));
    pair.reset();
    delete wait;
    delete read;
    delete write;
}

// ---- raw TCP in a poll() loop

struct RawPair {
    RawPair() {
        int l = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(l, 1);
        socklen_t len = sizeof a;
        ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
        peer = Connect(ntohs(a.sin_port));
        server = ::accept(l, nullptr, nullptr);
        ::close(l);
        int one = 1;
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawPair() {
        ::close(peer);
        ::close(server);
    }
    int peer, server;
};

void RawRoundTrip(benchmark::State& state) {
    int size = static_cast<int>(state.range(0));
    RawPair p;
    std::string frame = Frame(size);
    FrameReader echo, back;
    for (auto _ : state) {
        SendAll(p.peer, frame);
        for (bool done = false; !done;) {
            pollfd fds[2] = {{p.server, POLLIN, 0}, {p.peer, POLLIN, 0}};
            ::poll(fds, 2, 1000);
            if ((fds[0].revents & POLLIN) && echo.Step(p.server)) {
                std::string out = Frame(static_cast<int>(echo.body.size()));
                std::memcpy(&out[2], echo.body.data(), echo.body.size());
                SendAll(p.server, out);
            }
            if ((fds[1].revents & POLLIN) && back.Step(p.peer)) done = true;
        }
    }
    state.counters["trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["wire B/msg"] = static_cast<double>(frame.size());
}

void RawOneWay(benchmark::State& state) {
    int size = static_cast<int>(state.range(0));
    RawPair p;
    ::fcntl(p.server, F_SETFL, O_NONBLOCK);
    std::string frames;
    for (int i = 0; i < 64; ++i)
        frames += Frame(size);
    size_t sent = 0;
    FrameReader reader;
    for (auto _ : state) {
        for (bool got = false; !got;) {
            pollfd fds[2] = {{p.server, POLLOUT, 0}, {p.peer, POLLIN, 0}};
            ::poll(fds, 2, 1000);
            if (fds[0].revents & POLLOUT) {
                ssize_t n =
                    ::send(p.server, frames.data() + sent, frames.size() - sent, MSG_NOSIGNAL);
                if (n > 0) sent = (sent + static_cast<size_t>(n)) % frames.size();
            }
            if (fds[1].revents & POLLIN) got = reader.Step(p.peer);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int s : kSizes)
        b->Arg(s);
    b->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
}

BENCHMARK(RawRoundTrip)->Apply(Sizes);
BENCHMARK_CAPTURE(CircuitRoundTrip, winsock, true)->Apply(Sizes);
BENCHMARK_CAPTURE(CircuitRoundTrip, distinct, false)->Apply(Sizes);
BENCHMARK_CAPTURE(CompressedRoundTrip, winsock, true)->Apply(Sizes);
BENCHMARK_CAPTURE(CompressedRoundTrip, distinct, false)->Apply(Sizes);
BENCHMARK(RawOneWay)->Apply(Sizes);
BENCHMARK_CAPTURE(CircuitSend, winsock, true)->Apply(Sizes);
BENCHMARK_CAPTURE(CircuitSend, distinct, false)->Apply(Sizes);
BENCHMARK_CAPTURE(CircuitReceive, winsock, true)->Apply(Sizes);
BENCHMARK_CAPTURE(CircuitReceive, distinct, false)->Apply(Sizes);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Env env;
    g_env = &env;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_env = nullptr;
    return 0;
}
