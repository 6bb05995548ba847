// rcgen: builds a module's table (exports and resources) as C++ source.
//
//   rcgen --module NAME.EXT --out table.cpp [--program] [--def FILE.def] [--rc FILE.rc]...
//
// Module-definition file:
//   ; comment
//   INCLUDE "header.h"
//   EXPORTS
//     Name @ordinal [= c++-expression]      without an expression the export has no address
//   ENTRY function                          int function(HINSTANCE), run once the module's
//                                           table is registered (the library entry)
//   EXIT function                           void function(), the table's exit entry: run when
//                                           the module leaves the process
//
// Resource source:
//   # comment
//   STRING id "text" ["more text"...]       a string-table entry (type 6)
//   STRINGLIST id|NAME                      a string list (type 257) from the lines up to END:
//     string-id "text" ["more text"...]     one entry; entries are sorted by string id, the
//                                           texts follow the entry table, padded to 16
//   RESOURCE type id                        raw bytes built from the field lines up to END:
//     u8|u16|i16|u32|i32 value...           little-endian integers
//     str "text"                            the text and a NUL
//     chars n "text"                        a field of n bytes: the text, NUL-padded
//     bytes hex...                          raw bytes
//     pad n                                 zeros up to a multiple of n
//   END
// Escapes in texts: \n \r \t \\ \" \0 \xHH.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Resource {
    uint16_t type;
    uint16_t id;
    std::vector<uint8_t> data;
    std::string name; // a named resource (id 0)
};

constexpr uint16_t kStringListType = 257;

struct ListEntry {
    int16_t id;
    std::string text;
};

struct Export {
    uint16_t ordinal;
    std::string name;
    std::string expr;
};

std::string g_file;
int g_line = 0;

[[noreturn]] void Fail(const std::string& what) {
    std::cerr << g_file << ":" << g_line << ": " << what << "\n";
    std::exit(1);
}

// A whole word as an integer: an optional sign, then digits of the base (base 0: 0x hexadecimal,
// a leading 0 octal, else decimal). Anything else, or a value too large, fails with what.
long long ParseInt(const std::string& w, int base, const std::string& what) {
    if (w.empty() || std::isspace(static_cast<unsigned char>(w[0]))) Fail(what + ": " + w);
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(w.c_str(), &end, base);
    if (*end || end == w.c_str() || errno == ERANGE) Fail(what + ": " + w);
    return v;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Lexer {
public:
    explicit Lexer(const std::string& s) : s_(s) {}
    bool AtEnd() {
        Skip();
        return p_ >= s_.size();
    }
    bool PeekString() {
        Skip();
        return p_ < s_.size() && s_[p_] == '"';
    }
    std::string Word() {
        Skip();
        size_t b = p_;
        while (p_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[p_])))
            ++p_;
        if (b == p_) Fail("word expected");
        return s_.substr(b, p_ - b);
    }
    long long Number() { return ParseInt(Word(), 0, "number expected"); }
    std::string Text() {
        Skip();
        if (p_ >= s_.size() || s_[p_] != '"') Fail("text expected");
        ++p_;
        std::string out;
        while (p_ < s_.size() && s_[p_] != '"') {
            char c = s_[p_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p_ >= s_.size()) Fail("bad escape");
            char e = s_[p_++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '0':
                out += '\0';
                break;
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'x': {
                // Exactly two hexadecimal digits.
                int hi = p_ < s_.size() ? HexDigit(s_[p_]) : -1;
                int lo = p_ + 1 < s_.size() ? HexDigit(s_[p_ + 1]) : -1;
                if (hi < 0 || lo < 0)
                    Fail("bad \\x escape (two hexadecimal digits expected): \\x" +
                         s_.substr(p_, 2));
                out += static_cast<char>(hi * 16 + lo);
                p_ += 2;
                break;
            }
            default:
                Fail(std::string("unknown escape \\") + e);
            }
        }
        if (p_ >= s_.size()) Fail("unterminated text");
        ++p_;
        return out;
    }
    std::string Rest() {
        Skip();
        return s_.substr(p_);
    }

private:
    void Skip() {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_])))
            ++p_;
    }
    std::string s_;
    size_t p_ = 0;
};

void PutLE(std::vector<uint8_t>& d, unsigned long long v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void CheckRange(long long v, long long lo, long long hi) {
    if (v < lo || v > hi) Fail("value out of range: " + std::to_string(v));
}

bool IsName(const std::string& w) {
    if (!std::isalpha(static_cast<unsigned char>(w[0])) && w[0] != '_') return false;
    for (char c : w)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// The string list layout: u16 count, (i16 string id, u16 offset) sorted by id, the texts with
// their NULs, zeros up to a multiple of 16.
std::vector<uint8_t> BuildStringList(std::vector<ListEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ListEntry& a, const ListEntry& b) { return a.id < b.id; });
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].id == entries[i - 1].id)
            Fail("string id " + std::to_string(entries[i].id) + " twice in the list");
    if (entries.size() > 0x3FFF) Fail("too many strings in the list");
    std::vector<uint8_t> d;
    PutLE(d, entries.size(), 2);
    size_t offset = 2 + 4 * entries.size();
    for (auto& e : entries) {
        if (offset > 0xFFFF) Fail("string list longer than 64K");
        PutLE(d, static_cast<uint16_t>(e.id), 2);
        PutLE(d, offset, 2);
        offset += e.text.size() + 1;
    }
    for (auto& e : entries) {
        d.insert(d.end(), e.text.begin(), e.text.end());
        d.push_back(0);
    }
    if (d.size() > 0xFFFF) Fail("string list longer than 64K");
    while (d.size() % 16)
        d.push_back(0);
    return d;
}

// Calls f(word, lexer) for every statement line of a source file: blank lines and lines whose
// first word begins with the comment character are skipped.
template <class F> void ForEachStatement(const std::string& path, char comment, F&& f) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot open " + path);
    g_file = path;
    g_line = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++g_line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Lexer lx(line);
        if (lx.AtEnd()) continue;
        std::string w = lx.Word();
        if (w[0] == comment) continue;
        f(w, lx);
    }
}

void ReadRc(const std::string& path, std::vector<Resource>& out) {
    Resource* cur = nullptr;
    bool inList = false;
    std::vector<ListEntry> list;
    ForEachStatement(path, '#', [&](const std::string& w, Lexer& lx) {
        if (inList) {
            if (w == "END") {
                out.back().data = BuildStringList(std::move(list));
                list.clear();
                inList = false;
                return;
            }
            long long id = ParseInt(w, 0, "string id expected");
            CheckRange(id, -32768, 32767);
            if (!lx.PeekString()) Fail("text expected");
            std::string text;
            while (lx.PeekString())
                text += lx.Text();
            if (!lx.AtEnd()) Fail("junk after text");
            if (text.find('\0') != std::string::npos) Fail("NUL inside a text of a string list");
            list.push_back(ListEntry{static_cast<int16_t>(id), text});
            return;
        }
        if (!cur) {
            if (w == "STRING") {
                long long id = lx.Number();
                CheckRange(id, 0, 65535);
                std::string text;
                while (lx.PeekString())
                    text += lx.Text();
                if (!lx.AtEnd()) Fail("junk after text");
                Resource r{6, static_cast<uint16_t>(id), {}, ""};
                r.data.assign(text.begin(), text.end());
                out.push_back(r);
            } else if (w == "STRINGLIST") {
                std::string which = lx.Word();
                if (!lx.AtEnd()) Fail("junk after the list's name");
                Resource r{kStringListType, 0, {}, ""};
                if (IsName(which)) {
                    r.name = which;
                } else {
                    long long id = ParseInt(which, 0, "list number or name expected");
                    CheckRange(id, 1, 65535);
                    r.id = static_cast<uint16_t>(id);
                }
                out.push_back(r);
                inList = true;
            } else if (w == "RESOURCE") {
                long long type = lx.Number(), id = lx.Number();
                CheckRange(type, 0, 65535);
                CheckRange(id, 0, 65535);
                out.push_back(
                    Resource{static_cast<uint16_t>(type), static_cast<uint16_t>(id), {}, ""});
                cur = &out.back();
            } else {
                Fail("unknown statement " + w);
            }
            return;
        }
        auto& d = cur->data;
        if (w == "END") {
            cur = nullptr;
        } else if (w == "u8" || w == "u16" || w == "i16" || w == "u32" || w == "i32") {
            int bytes = w == "u8" ? 1 : (w == "u16" || w == "i16") ? 2 : 4;
            bool sign = w[0] == 'i';
            while (!lx.AtEnd()) {
                long long v = lx.Number();
                long long lo = sign ? -(1LL << (8 * bytes - 1)) : 0;
                long long hi = sign ? (1LL << (8 * bytes - 1)) - 1 : (1LL << (8 * bytes)) - 1;
                CheckRange(v, lo, hi);
                PutLE(d, static_cast<unsigned long long>(v), bytes);
            }
        } else if (w == "str") {
            std::string t = lx.Text();
            d.insert(d.end(), t.begin(), t.end());
            d.push_back(0);
        } else if (w == "chars") {
            long long n = lx.Number();
            CheckRange(n, 1, 65535);
            std::string t = lx.Text();
            if (static_cast<long long>(t.size()) > n) Fail("text longer than its field");
            d.insert(d.end(), t.begin(), t.end());
            d.insert(d.end(), static_cast<size_t>(n) - t.size(), 0);
        } else if (w == "bytes") {
            while (!lx.AtEnd()) {
                std::string b = lx.Word();
                if (b.size() > 2 || HexDigit(b[0]) < 0 || (b.size() == 2 && HexDigit(b[1]) < 0))
                    Fail("hexadecimal byte expected: " + b);
                long long v = ParseInt(b, 16, "hexadecimal byte expected");
                d.push_back(static_cast<uint8_t>(v));
            }
        } else if (w == "pad") {
            long long n = lx.Number();
            CheckRange(n, 1, 4096);
            while (d.size() % static_cast<size_t>(n))
                d.push_back(0);
        } else {
            Fail("unknown field " + w);
        }
    });
    if (cur) Fail("RESOURCE without END");
    if (inList) Fail("STRINGLIST without END");
}

void ReadDef(const std::string& path, std::vector<std::string>& includes, std::vector<Export>& out,
             std::string& entry, std::string& exitEntry) {
    bool inExports = false;
    ForEachStatement(path, ';', [&](const std::string& w, Lexer& lx) {
        if (w == "INCLUDE") {
            includes.push_back(lx.Text());
        } else if (w == "ENTRY") {
            entry = lx.Word();
        } else if (w == "EXIT") {
            exitEntry = lx.Word();
        } else if (w == "EXPORTS") {
            inExports = true;
        } else if (inExports) {
            std::string at = lx.Word();
            if (at.size() < 2 || at[0] != '@') Fail("@ordinal expected");
            std::string digits = at.substr(1);
            if (!std::all_of(digits.begin(), digits.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                Fail("ordinal expected: " + at);
            long long ord = ParseInt(digits, 10, "ordinal expected");
            CheckRange(ord, 1, 65535);
            Export e{static_cast<uint16_t>(ord), w, ""};
            if (!lx.AtEnd()) {
                if (lx.Word() != "=") Fail("= expected");
                e.expr = lx.Rest();
                if (e.expr.empty()) Fail("expression expected");
            }
            for (auto& o : out)
                if (o.ordinal == e.ordinal || o.name == e.name) Fail("duplicate export " + e.name);
            out.push_back(e);
        } else {
            Fail("unknown statement " + w);
        }
    });
}

std::string Quote(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

} // namespace

int main(int argc, char** argv) {
    std::string module, outPath, def;
    std::vector<std::string> rcs;
    bool program = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "rcgen: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--module")
            module = next();
        else if (a == "--out")
            outPath = next();
        else if (a == "--def")
            def = next();
        else if (a == "--rc")
            rcs.push_back(next());
        else if (a == "--program")
            program = true;
        else {
            std::cerr << "rcgen: unknown argument " << a << "\n";
            return 2;
        }
    }
    if (module.empty() || outPath.empty()) {
        std::cerr << "usage: rcgen --module NAME --out FILE [--program] [--def F] [--rc F]...\n";
        return 2;
    }
    std::vector<Resource> res;
    for (auto& rc : rcs)
        ReadRc(rc, res);
    std::map<std::tuple<int, int, std::string>, bool> seen;
    for (auto& r : res)
        if (!seen.emplace(std::make_tuple(r.type, r.id, r.name), true).second) {
            std::cerr << "rcgen: duplicate resource type " << r.type << " "
                      << (r.name.empty() ? "id " + std::to_string(r.id) : r.name) << "\n";
            return 1;
        }
    std::vector<std::string> includes;
    std::vector<Export> exports;
    std::string entry, exitEntry;
    if (!def.empty()) ReadDef(def, includes, exports, entry, exitEntry);

    std::ostringstream o;
    o << "// Generated by rcgen for " << module << ". Do not edit.\n";
    o << "#include \"win16/module.h\"\n";
    for (auto& inc : includes)
        o << "#include " << Quote(inc) << "\n";
    if (!entry.empty())
        o << "__attribute__((visibility(\"hidden\"))) int " << entry << "(HINSTANCE);\n";
    if (!exitEntry.empty()) o << "void " << exitEntry << "();\n";
    o << "\nnamespace {\n";
    for (size_t i = 0; i < res.size(); ++i) {
        o << "const BYTE kRes" << i << "[] = {";
        for (size_t j = 0; j < res[i].data.size(); ++j)
            o << (j % 16 ? " " : "\n    ") << int(res[i].data[j]) << ",";
        o << " 0};\n";
    }
    o << "const Win16Resource kResources[] = {\n";
    for (size_t i = 0; i < res.size(); ++i)
        o << "    {" << res[i].type << ", " << res[i].id << ", kRes" << i << ", "
          << res[i].data.size() << (res[i].name.empty() ? std::string() : ", " + Quote(res[i].name))
          << "},\n";
    o << "    {0, 0, nullptr, 0}};\n";
    o << "const Win16Export kExports[] = {\n";
    for (auto& e : exports)
        o << "    {" << e.ordinal << ", " << Quote(e.name) << ", "
          << (e.expr.empty() ? std::string("nullptr") : "reinterpret_cast<FARPROC>(" + e.expr + ")")
          << "},\n";
    o << "    {0, nullptr, nullptr}};\n";
    o << "const Win16ModuleInfo kInfo = {" << Quote(module) << ", " << (program ? "true" : "false")
      << ", kExports, " << exports.size() << ", kResources, " << res.size()
      << (exitEntry.empty() ? std::string() : ", &" + exitEntry) << "};\n";
    o << "const Win16ModuleRegistrar kRegistrar(&kInfo);\n";
    if (!entry.empty())
        o << "struct Entry {\n    Entry() { " << entry
          << "(Win16ModuleInstance(&kInfo)); }\n} kEntry;\n";
    o << "} // namespace\n\n";
    o << "__attribute__((visibility(\"hidden\"))) const Win16ModuleInfo* ThisModuleTable() { "
         "return &kInfo; }\n";

    std::string text = o.str();
    std::ifstream old(outPath, std::ios::binary);
    std::stringstream oldText;
    oldText << old.rdbuf();
    if (old && oldText.str() == text) return 0;
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out << text;
    return out ? 0 : 1;
}
