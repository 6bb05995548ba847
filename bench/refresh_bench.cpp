// The upgrade program's download of an 8 MB archive from the loopback service, with the
// scheduler interval at its default (150 ms) and at its smallest (1 ms), against the design's
// limit: one 2,240-byte piece per scheduler tick, plus a raw TCP transfer of the same bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "testing/support/dirs.h"
#include "testing/support/run.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kArchiveBytes = 8 * 1024 * 1024;
constexpr size_t kPiece = 2240;

std::string Data() {
    // The generator keeps its fixed seed, and the standard fixes mt19937's output, so every run
    // downloads the same bytes and results can be compared.
    std::mt19937 r(1);
    std::string s(kArchiveBytes, 0);
    for (char& c : s)
        c = static_cast<char>(r());
    return s;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Seconds to move the bytes once over a loopback TCP connection (one process, no threads:
// the writer fills the socket, the reader drains it, in turn).
double RawTcpSeconds(const std::string& bytes) {
    // The port in the address stays zero, so the system picks a free one. getsockname writes it
    // back into the same structure, which the connect below then uses.
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(l, 1);
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    // The connect finishes against the listen queue before accept is called, which is what lets
    // one thread hold both ends.
    int w = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(w, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int rd = ::accept(l, nullptr, nullptr);
    auto start = std::chrono::steady_clock::now();
    size_t sent = 0, got = 0;
    std::string buf(65536, 0);
    while (got < bytes.size()) {
        // Neither call may block: a blocking send would wait for room that only this same thread
        // can make by reading. A call that can do nothing returns -1, leaves its count alone, and
        // the loop tries the other side.
        if (sent < bytes.size()) {
            ssize_t n = ::send(w, bytes.data() + sent, std::min<size_t>(65536, bytes.size() - sent),
                               MSG_DONTWAIT);
            if (n > 0) sent += static_cast<size_t>(n);
        }
        ssize_t n = ::recv(rd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0) got += static_cast<size_t>(n);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(w);
    ::close(rd);
    ::close(l);
    return s;
}

void BM_Download(benchmark::State& state) {
    const int interval = static_cast<int>(state.range(0));
    static const std::string data = Data();
    const double raw = RawTcpSeconds(data);
    // Rounded up to whole pieces: (8388608 + 2 + 136 + 2239) / 2240 gives 3745.
    const size_t pieces = (data.size() + 2 + 68 * 2 + kPiece - 1) / kPiece;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the service, so the service object is destroyed first and the directory
        // is still there while it ends.
        kittest::ProgramDir dir('D', "refreshbench");
        fs::create_directories(dir.Path() / "update");
        fs::create_directories(dir.Path() / "win");
        fs::create_directories(dir.Path() / "desk");
        std::ofstream(dir.Path() / "update" / "BIG.DAT", std::ios::binary) << data;
        std::ofstream(dir.Path() / "win" / "KVA_app0.ini")
            << "[Sched]\r\nIvl=" << interval << "\r\n";
        // The client restarted at the end is a stand-in that ends at once.
        fs::remove(dir.Path() / "VL1.EXE");
        // The file already there was removed first, so this creates a new one instead of writing
        // into it. The temporary stream closes at the end of the statement, as it must before the
        // script can be executed.
        std::ofstream(dir.Path() / "VL1.EXE") << "#!/bin/sh\nexit 0\n";
        fs::permissions(dir.Path() / "VL1.EXE", fs::perms::owner_all);
        // Port 0 leaves the choice to the service, so the real port has to be read from its output
        // file.
        kittest::BackgroundProgram service(
            kittest::BuiltProgramDir().string() + "/vl1service",
            {"--port", "0", "--max-seconds", "1200", "--upgrade-dir", dir.Host("update")}, {},
            dir.Host("service.out"));
        std::smatch m;
        std::regex re("udp 127\\.0\\.0\\.1:([0-9]+)");
        // The match results point into this string, so it must outlive the loop and stay unchanged
        // until m[1] is written to VL1.INI.
        std::string out;
        while (!std::regex_search(out = ReadFile(dir.Host("service.out")), m, re))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ofstream(dir.Path() / "VL1.INI")
            << "[COMM]\r\nHOST=127.0.0.1\r\nPORT=" << m[1] << "\r\nUseWinsock=1\r\n";
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        kittest::RunResult r = dir.Run(
            "REFRESH.EXE", {"bench"},
            {"WIN16_WINDIR=" + dir.Host("win"), "WIN16_DESKTOP=" + dir.Host("desk"),
             "WIN16_PRESENTER=headless", "WIN16_TRANSCRIPT=" + dir.Host("boxes.jsonl")},
            1200000);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With manual timing this value is what gets reported, so the directory setup and the
        // service's start do not count.
        state.SetIterationTime(s);
        total += s;
        if (r.status != 0)
            state.SkipWithError(("REFRESH.EXE ended with " + std::to_string(r.status) + ": " +
                                 r.output + ReadFile(dir.Host("boxes.jsonl")))
                                    .c_str());
    }
    // At 1 ms the ticks take 3.745 s, at 150 ms 561.75 s; the raw transfer time is added to that.
    // A ratio of 1 means the download runs exactly at this limit.
    double limit = static_cast<double>(pieces) * interval / 1000.0 + raw;
    double each = total / static_cast<double>(state.iterations());
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["limit_s"] = limit;
    state.counters["raw_tcp_s"] = raw;
    state.counters["ratio"] = each / limit;
    state.counters["ms_per_piece"] = each * 1000.0 / static_cast<double>(pieces);
    state.SetBytesProcessed(static_cast<int64_t>(data.size()) * state.iterations());
}

// One iteration each, since a single download at 150 ms lasts over nine minutes even at the limit.
BENCHMARK(BM_Download)->Arg(1)->Arg(150)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
