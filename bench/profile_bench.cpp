// Profile files: random-key reads of a settings-sized file through the profile functions and
// the engine, and the cost of adding a key to and listing the keys of a 50,000-key section.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "profile_engine.h"
#include "win16/kernel.h"

namespace fs = std::filesystem;

namespace {

// A directory under /tmp that lives as long as the benchmark run: the static's destructor
// removes it with everything in it.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char tmpl[] = "/tmp/profile_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        path = tmpl;
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const std::string& Dir() {
    static const ScratchDir dir;
    return dir.path;
}

std::string SectionName(int s) {
    return "Section" + std::to_string(s);
}
std::string KeyName(int k) {
    return "Key" + std::to_string(k);
}

// A file of `sections` sections of `keys` keys each, with a comment line per section.
std::string MakeFile(const std::string& name, int sections, int keys) {
    std::string path = Dir() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (int s = 0; s < sections; ++s) {
        out << "; settings of part " << s << "\r\n[" << SectionName(s) << "]\r\n";
        for (int k = 0; k < keys; ++k)
            out << KeyName(k) << "=value " << s << "." << k << "\r\n";
        out << "\r\n";
    }
    return path;
}

struct Query {
    std::string section, key;
};

std::vector<Query> RandomQueries(int sections, int keys) {
    std::mt19937 rng(12345);
    std::vector<Query> q(4096);
    for (Query& x : q)
        x = {SectionName(static_cast<int>(rng() % static_cast<unsigned>(sections))),
             KeyName(static_cast<int>(rng() % static_cast<unsigned>(keys)))};
    return q;
}

// Args: sections, keys per section. `read(path, section, key, buf, size)` reads one value.
template <class Read>
void ReadRandomKeys(benchmark::State& state, const std::string& name, Read read) {
    int sections = static_cast<int>(state.range(0)), keys = static_cast<int>(state.range(1));
    std::string path = MakeFile(name + std::to_string(sections) + ".ini", sections, keys);
    std::vector<Query> q = RandomQueries(sections, keys);
    size_t i = 0;
    char buf[64];
    for (auto _ : state) {
        const Query& x = q[i++ % q.size()];
        if (read(path, x.section.c_str(), x.key.c_str(), buf, static_cast<int>(sizeof buf)) == 0)
            state.SkipWithError("key not found");
        benchmark::DoNotOptimize(buf);
    }
    state.counters["reads/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Through GetPrivateProfileString with a DOS path.
void BM_ReadRandomKeyApi(benchmark::State& state) {
    std::string dos;
    ReadRandomKeys(state, "api",
                   [&](const std::string& path, const char* s, const char* k, char* buf, int size) {
                       if (dos.empty()) {
                           dos = "C:" + path;
                           std::replace(dos.begin(), dos.end(), '/', '\\');
                       }
                       return GetPrivateProfileString(s, k, "", buf, size, dos.c_str());
                   });
}
BENCHMARK(BM_ReadRandomKeyApi)->Args({20, 50})->Args({80, 50});

// Straight through the engine, on a host path.
void BM_ReadRandomKeyEngine(benchmark::State& state) {
    ReadRandomKeys(state, "engine",
                   [](const std::string& path, const char* s, const char* k, char* buf, int size) {
                       return win16::profile::GetString(path, s, k, "", buf, size);
                   });
}
BENCHMARK(BM_ReadRandomKeyEngine)->Args({20, 50})->Args({80, 50});

// Adds a new key to a section of 50,000 keys (one atomic rewrite of the file each).
void BM_AddKeyTo50000(benchmark::State& state) {
    std::string path = MakeFile("big_add.ini", 1, 50000);
    int n = 0;
    for (auto _ : state) {
        std::string key = "Added" + std::to_string(n++);
        if (!win16::profile::WriteString(path, SectionName(0).c_str(), key.c_str(), "1"))
            state.SkipWithError(win16::profile::LastWriteError());
    }
}
BENCHMARK(BM_AddKeyTo50000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Lists the keys of a section. Args: the key count; 1 when the file is rewritten by another
// program before every list (outside the timing), so each list parses it afresh.
void BM_ListKeysOf(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    std::string path = MakeFile("list" + std::to_string(keys) + ".ini", 1, keys);
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<char> buf(1 << 20);
    int round = 0;
    for (auto _ : state) {
        if (state.range(1)) {
            state.PauseTiming();
            std::ofstream(path, std::ios::binary) << text << "; rewrite " << round++ << "\r\n";
            state.ResumeTiming();
        }
        int n = win16::profile::GetString(path, SectionName(0).c_str(), nullptr, nullptr,
                                          buf.data(), static_cast<int>(buf.size()));
        if (n < keys) state.SkipWithError("short key list");
    }
}
BENCHMARK(BM_ListKeysOf)
    ->Args({50000, 0})
    ->Args({10000, 1})
    ->Args({50000, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
