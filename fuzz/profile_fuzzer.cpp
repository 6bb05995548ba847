// The profile engine's parse and edit: an input is an edit (an operation byte, then section, key
// and value, each ended by a NUL) and the file it applies to. Afterwards the key written reads
// back as written, a deleted key or section reads as missing, a refused write leaves the file's
// bytes alone, and every other section, key and value reads as before.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <stdio.h>
#include <unistd.h>

#include "profile_engine.h"

namespace {

namespace profile = win16::profile;

std::string g_path, g_temp;

// The scratch directory on tmpfs where there is one, removed at exit.
struct Scratch {
    std::string dir;
    Scratch() {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        dir = std::string(base) + "/profile_fuzz_XXXXXX";
        if (!mkdtemp(dir.data())) std::abort();
        g_path = dir + "/p.ini";
        g_temp = dir + "/new";
        profile::SetLockWait(0);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

void Init() {
    static Scratch scratch;
}

// A new file by rename, as every writer of profile files makes one.
void Put(std::string_view bytes) {
    std::FILE* f = std::fopen(g_temp.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0 || std::rename(g_temp.c_str(), g_path.c_str()) != 0)
        std::abort();
}

std::string Bytes() {
    std::string out;
    std::FILE* f = std::fopen(g_path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::vector<char> g_buf(1 << 18);

std::vector<std::string> List(const char* section) {
    int n = profile::GetString(g_path, section, nullptr, nullptr, g_buf.data(),
                               static_cast<int>(g_buf.size()));
    if (n >= static_cast<int>(g_buf.size()) - 2) std::abort(); // cut: inputs are far smaller
    std::vector<std::string> names;
    for (int i = 0; i < n;) {
        names.emplace_back(g_buf.data() + i);
        i += static_cast<int>(names.back().size()) + 1;
    }
    return names;
}

// The value read; a key is found when two different defaults read alike.
std::string Get(const char* section, const char* key, bool* found = nullptr) {
    auto read = [&](const char* def) {
        profile::GetString(g_path, section, key, def, g_buf.data(),
                           static_cast<int>(g_buf.size()));
        return std::string(g_buf.data());
    };
    std::string v = read("a");
    if (found) *found = read("b") == v;
    return v;
}

// Section -> key -> value, names in lower case, as reads give them.
using View = std::map<std::string, std::map<std::string, std::string>>;

View Read() {
    View view;
    for (const std::string& s : List(nullptr)) {
        auto& keys = view[Lower(s)];
        for (const std::string& k : List(s.c_str()))
            keys[Lower(k)] = Get(s.c_str(), k.c_str());
    }
    return view;
}

// The next NUL-ended field, or false when the input ends first.
bool Next(std::string_view& in, std::string& field) {
    size_t nul = in.find('\0');
    if (nul == std::string_view::npos) return false;
    field = in.substr(0, nul);
    in.remove_prefix(nul + 1);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Init();
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.empty()) return 0;
    const int op = static_cast<uint8_t>(in[0]) % 3; // 0 set, 1 delete the key, 2 the section
    in.remove_prefix(1);
    std::string section, key, value;
    if (!Next(in, section) || !Next(in, key) || !Next(in, value)) return 0;
    Put(in);

    View before = Read();
    const char* k = op == 2 ? nullptr : key.c_str();
    const char* v = op == 0 ? value.c_str() : nullptr;
    if (!profile::WriteString(g_path, section.c_str(), k, v)) {
        if (Bytes() != in) std::abort(); // a refused write changed the file
        return 0;
    }
    View after = Read();

    const std::string s = Lower(Trim(section));
    if (op == 2) {
        if (after.count(s) || !List(section.c_str()).empty()) std::abort();
        before.erase(s);
    } else {
        bool found = false;
        std::string got = Get(section.c_str(), key.c_str(), &found);
        if (op == 0 && (!found || got != Trim(value))) std::abort(); // not read back
        if (op == 1 && found) std::abort();                          // still there
        if (op == 0)
            before[s][Lower(Trim(key))] = got;
        else if (before.count(s))
            before[s].erase(Lower(Trim(key)));
    }
    if (after != before) std::abort(); // something else changed
    return 0;
}
