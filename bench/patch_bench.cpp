// The patch applier's work on an 8 MB program file of which a few places changed: expanding the
// delta against the old file, against expanding the same new file compressed whole (what an
// update without deltas would ship) and against a plain copy of the new bytes; and the SHA-256
// it computes of every old and new file. The counters give the bytes a user downloads.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <string>

#include "rtp.h"

namespace {

constexpr size_t kSize = 8u << 20;

// Program-like bytes: runs of a small vocabulary of "instructions" and some noise.
std::string OldFile() {
    std::string s;
    s.reserve(kSize);
    unsigned seed = 7;
    while (s.size() < kSize) {
        seed = seed * 1103515245u + 12345u;
        unsigned r = seed >> 8;
        if (r % 5 == 0) {
            s += static_cast<char>(r >> 8);
        } else {
            char word[8];
            std::snprintf(word, sizeof word, "%04x", r % 4096);
            s.append(word, 4);
        }
    }
    s.resize(kSize);
    return s;
}

std::string NewFile(const std::string& old) {
    std::string s = old;
    for (size_t at = 1000; at + 64 < s.size(); at += s.size() / 40)
        s.replace(at, 64, std::string(64, 'X')); // 40 changed places
    s.insert(s.size() / 2, std::string(4096, 'Y'));
    return s;
}

struct Data {
    std::string old = OldFile();
    std::string now = NewFile(old);
    std::string delta, whole;
    Data() {
        rtp::MakeDelta(old, now, delta);
        whole.resize(ZSTD_compressBound(now.size()));
        whole.resize(ZSTD_compress(whole.data(), whole.size(), now.data(), now.size(), 19));
    }
};

const Data& D() {
    static Data d;
    return d;
}

void BM_ApplyDelta(benchmark::State& state) {
    const Data& d = D();
    std::string out;
    for (auto _ : state) {
        if (!rtp::ApplyDelta(d.old, d.delta, static_cast<uint32_t>(d.now.size()), out))
            state.SkipWithError("delta failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.now.size()));
    state.counters["download_bytes"] = static_cast<double>(d.delta.size());
}

void BM_ExpandWholeFile(benchmark::State& state) {
    const Data& d = D();
    std::string out(d.now.size(), '\0');
    for (auto _ : state) {
        size_t n = ZSTD_decompress(out.data(), out.size(), d.whole.data(), d.whole.size());
        if (n != d.now.size()) state.SkipWithError("expand failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.now.size()));
    state.counters["download_bytes"] = static_cast<double>(d.whole.size());
}

void BM_CopyNewFile(benchmark::State& state) {
    const Data& d = D();
    std::string out(d.now.size(), '\0');
    for (auto _ : state) {
        std::memcpy(out.data(), d.now.data(), d.now.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.now.size()));
    state.counters["download_bytes"] = static_cast<double>(d.now.size());
}

void BM_Sha256(benchmark::State& state) {
    const Data& d = D();
    for (auto _ : state)
        benchmark::DoNotOptimize(rtp::Sha256(d.now));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.now.size()));
}

BENCHMARK(BM_ApplyDelta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandWholeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyNewFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
