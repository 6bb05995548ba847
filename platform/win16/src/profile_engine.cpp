// Profile files: parsing, a read cache and locked atomic rewrites.
//
// Readers keep a parsed copy of the files read last, each with an open descriptor of the file
// it came from, and use the copy while stat() of the path still gives the same device, inode,
// size, modification and change time. Writers always replace a file by rename(), so a rewrite
// is a new inode; the descriptor held by the copy keeps the old inode alive, so its number
// cannot be handed to the new file, however quickly and with whatever size it is written.
//
// A writer resolves symbolic links to the file itself, takes an exclusive flock() of that file
// (waiting a bounded time), checks that the path still names the file it locked, reads it,
// writes the new text to a temporary file in the same directory, fsyncs it and renames it over
// the old one. Temporary files found while holding the lock were left by killed writers and
// are removed.
#include "profile_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win16::profile {
namespace {

std::string g_error;
int g_lockWaitMs = 5000;

// ---- Lines and names ----

enum class Kind { Blank, Comment, Section, Key, Other };

struct Line {
    size_t begin = 0;        // first byte of the line
    size_t end = 0;          // end of its text, before "\r\n", "\n" or a final "\r"
    size_t next = 0;         // first byte of the following line
    bool terminated = false; // ends in "\n"
    Kind kind = Kind::Other;
    std::string_view name;  // section name or key, trimmed
    std::string_view value; // value, trimmed
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// What a caller sees of bytes as a C string: up to the first NUL, trimmed.
std::string_view Field(std::string_view s) {
    return Trim(s.substr(0, s.find('\0')));
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

struct NameHash {
    size_t operator()(std::string_view s) const {
        uint64_t h = 1469598103934665603ull;
        for (char c : s)
            h = (h ^ static_cast<unsigned char>(Lower(c))) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

// The line that starts at `pos`.
Line ParseLine(std::string_view text, size_t pos) {
    Line ln;
    ln.begin = pos;
    size_t nl = text.find('\n', pos);
    ln.terminated = nl != std::string_view::npos;
    ln.end = ln.terminated ? nl : text.size();
    ln.next = ln.terminated ? nl + 1 : text.size();
    if (ln.end > ln.begin && text[ln.end - 1] == '\r') --ln.end;
    std::string_view raw = text.substr(ln.begin, ln.end - ln.begin);
    std::string_view t = Trim(raw);
    if (t.empty()) {
        ln.kind = Kind::Blank;
    } else if (t.front() == ';') {
        ln.kind = Kind::Comment;
    } else if (t.front() == '[') {
        ln.kind = Kind::Section;
        std::string_view inner = t.substr(1);
        ln.name = Field(inner.substr(0, inner.find(']')));
    } else if (size_t eq = raw.find('=');
               eq != std::string_view::npos && !Field(raw.substr(0, eq)).empty()) {
        ln.kind = Kind::Key;
        ln.name = Field(raw.substr(0, eq));
        ln.value = Field(raw.substr(eq + 1));
    }
    return ln;
}

std::vector<Line> Parse(std::string_view text) {
    std::vector<Line> lines;
    for (size_t pos = 0; pos < text.size(); pos = lines.back().next)
        lines.push_back(ParseLine(text, pos));
    return lines;
}

// ---- The parsed copy that reads use ----

// An open-addressed table of indexes, sized once from the file's line count, so that a parse
// makes the same few allocations however many keys the file holds. A slot holds the high half
// of the hash above the index + 1 (0: empty), so that most probes compare no names.
class Slots {
public:
    void Size(size_t entries) {
        size_t n = 16;
        while (n < entries + entries / 2)
            n *= 2;
        slots_.assign(n, 0);
    }
    void Prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }
    // The index for which `same` is true, else the empty slot where it would go.
    struct Probe {
        std::optional<uint32_t> index;
        size_t free = 0;
    };
    template <class Same> Probe Find(uint64_t hash, Same same) const {
        const size_t mask = slots_.size() - 1;
        const uint64_t tag = hash >> 32 << 32;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint64_t slot = slots_[i];
            if (slot == 0) return {std::nullopt, i};
            if ((slot & ~0xFFFFFFFFull) == tag && same(static_cast<uint32_t>(slot) - 1))
                return {static_cast<uint32_t>(slot) - 1, i};
        }
    }
    void Put(const Probe& at, uint64_t hash, uint32_t index) {
        slots_[at.free] = (hash >> 32 << 32) | (index + 1ull);
    }

private:
    std::vector<uint64_t> slots_;
};

struct SectionIndex {
    std::string_view name;           // first spelling
    size_t firstKey = 0, endKey = 0; // its keys in Doc::keys
};

// The views point into `text`, which never moves: a Doc lives behind a unique_ptr. Only the
// first section of each name is indexed, and in it the first line of each key; the keys of a
// section are therefore consecutive in `keys`.
struct Doc {
    std::string text;
    std::vector<SectionIndex> sections; // file order
    std::vector<std::string_view> keys, values;
    std::vector<uint32_t> keySection; // the section of each key
    Slots sectionSlots, keySlots;
};

uint64_t KeyHash(uint32_t section, std::string_view key) {
    uint64_t h = NameHash{}(key) ^ (static_cast<uint64_t>(section) * 0x9E3779B97F4A7C15ull);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull; // spreads names that differ only at their end
    return h ^ (h >> 33);
}

size_t Occurrences(std::string_view text, char c) {
    size_t n = 0;
    for (const char *p = text.data(), *end = p + text.size();
         (p = static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)))); ++p)
        ++n;
    return n;
}

std::unique_ptr<Doc> Index(std::string text) {
    auto doc = std::make_unique<Doc>();
    doc->text = std::move(text);
    const std::string_view all = doc->text;
    // Every key is a line, every section header holds a "[".
    const size_t lines = Occurrences(all, '\n') + 1, headers = Occurrences(all, '[');
    auto& sections = doc->sections;
    auto& keys = doc->keys;
    auto& values = doc->values;
    auto& owner = doc->keySection;
    sections.reserve(headers);
    keys.reserve(lines);
    values.reserve(lines);
    owner.reserve(lines);
    doc->sectionSlots.Size(headers);
    doc->keySlots.Size(lines);

    // The sections, and the key lines of the first section of each name.
    SectionIndex* cur = nullptr; // null before any section and in a later duplicate
    uint32_t curId = 0;
    for (size_t pos = 0; pos < all.size();) {
        Line ln = ParseLine(all, pos);
        pos = ln.next;
        if (ln.kind == Kind::Section) {
            if (cur) cur->endKey = keys.size();
            cur = nullptr;
            const uint64_t hash = KeyHash(0, ln.name);
            auto probe = doc->sectionSlots.Find(
                hash, [&](uint32_t i) { return SameName(sections[i].name, ln.name); });
            if (!probe.index) {
                curId = static_cast<uint32_t>(sections.size());
                doc->sectionSlots.Put(probe, hash, curId);
                sections.push_back({ln.name, keys.size(), keys.size()});
                cur = &sections.back();
            }
        } else if (ln.kind == Kind::Key && cur) {
            keys.push_back(ln.name);
            values.push_back(ln.value);
            owner.push_back(curId);
        }
    }
    if (cur) cur->endKey = keys.size();

    // Then the first line of each key is kept, in place. The slot of a later line is fetched
    // ahead: on a big file the table no longer fits the processor's cache.
    constexpr size_t kAhead = 32; // a power of two
    uint64_t ahead[kAhead];
    const size_t lineCount = keys.size();
    auto hashAt = [&](size_t i) { return KeyHash(owner[i], keys[i]); };
    for (size_t i = 0; i < std::min(kAhead, lineCount); ++i)
        ahead[i] = hashAt(i);
    size_t kept = 0, i = 0;
    for (SectionIndex& sec : sections) {
        const size_t to = sec.endKey;
        sec.firstKey = kept;
        for (; i < to; ++i) {
            const uint64_t hash = ahead[i % kAhead];
            if (i + kAhead < lineCount) {
                ahead[i % kAhead] = hashAt(i + kAhead);
                doc->keySlots.Prefetch(ahead[i % kAhead]);
            }
            const uint32_t id = owner[i];
            const std::string_view name = keys[i];
            auto probe = doc->keySlots.Find(
                hash, [&](uint32_t j) { return owner[j] == id && SameName(keys[j], name); });
            if (probe.index) continue;
            doc->keySlots.Put(probe, hash, static_cast<uint32_t>(kept));
            keys[kept] = name;
            values[kept] = values[i];
            owner[kept] = id;
            ++kept;
        }
        sec.endKey = kept;
    }
    keys.resize(kept);
    values.resize(kept);
    owner.resize(kept);
    return doc;
}

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0; // 0: not to be trusted, the file changed while it was read
    off_t size = 0;
    timespec mtime{}, ctime{};
};

Identity IdentityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const Identity& a, const Identity& b) {
    return a.ino != 0 && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           SameTime(a.mtime, b.mtime) && SameTime(a.ctime, b.ctime);
}

// Reads all of `fd` from the start, `hint` being its expected size. Returns 0 or the errno of
// the failure.
int ReadFd(int fd, std::string& out, size_t hint) {
    out.clear();
    out.resize(hint + 1); // one more: the end is seen without a second buffer
    size_t at = 0;
    for (;;) {
        if (at == out.size()) out.resize(out.size() * 2);
        ssize_t n = pread(fd, out.data() + at, out.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        at += static_cast<size_t>(n);
    }
    out.resize(at);
    return 0;
}

struct Cached {
    std::string path;
    Identity id;
    int fd = -1;
    std::unique_ptr<Doc> doc;
    uint64_t used = 0;
};

constexpr size_t kCachedFiles = 8;

std::vector<Cached>& Cache() {
    static std::vector<Cached> cache;
    return cache;
}

void Drop(std::vector<Cached>& cache, std::vector<Cached>::iterator it) {
    close(it->fd);
    cache.erase(it);
}

// The parsed file at `path`, or null when there is no regular file to read.
const Doc* Load(const std::string& path) {
    static uint64_t clock = 0;
    std::vector<Cached>& cache = Cache();
    auto it =
        std::find_if(cache.begin(), cache.end(), [&](const Cached& c) { return c.path == path; });
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (it != cache.end()) Drop(cache, it);
        return nullptr;
    }
    if (it != cache.end() && SameFile(it->id, IdentityOf(st))) {
        it->used = ++clock;
        return it->doc.get();
    }

    // O_NONBLOCK keeps a FIFO put there since the stat() from blocking the open.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    std::string text;
    Identity id;
    bool got = false;
    for (int tries = 0; fd >= 0 && tries < 3 && id.ino == 0; ++tries) {
        struct stat before {
        }, after{};
        if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) break;
        if (ReadFd(fd, text, static_cast<size_t>(before.st_size)) != 0) break;
        if (fstat(fd, &after) != 0) break;
        got = true;
        if (SameFile(IdentityOf(before), IdentityOf(after))) id = IdentityOf(after);
    }
    if (!got) {
        if (fd >= 0) close(fd);
        if (it != cache.end()) Drop(cache, it);
        return nullptr;
    }
    if (it == cache.end()) {
        if (cache.size() >= kCachedFiles)
            Drop(cache,
                 std::min_element(cache.begin(), cache.end(), [](const Cached& a, const Cached& b) {
                     return a.used < b.used;
                 }));
        cache.emplace_back();
        it = cache.end() - 1;
        it->path = path;
    } else {
        close(it->fd);
    }
    it->fd = fd;
    it->id = id;
    it->doc = Index(std::move(text));
    it->used = ++clock;
    return it->doc.get();
}

int CopyText(std::string_view text, char* buf, int size) {
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

std::string_view NameOf(std::string_view name) {
    return name;
}
std::string_view NameOf(const SectionIndex& section) {
    return section.name;
}

// Names NUL-separated with a final NUL; a list that does not fit is cut and returns size-2.
template <class Names> int CopyList(const Names& names, char* buf, int size) {
    const size_t cap = static_cast<size_t>(size);
    size_t n = 0;
    for (const auto& item : names) {
        std::string_view name = NameOf(item);
        size_t take = std::min(name.size(), cap - n);
        std::memcpy(buf + n, name.data(), take);
        n += take;
        if (n == cap) break;
        buf[n++] = '\0';
        if (n == cap) break;
    }
    if (n < cap) {
        buf[n] = '\0';
        return static_cast<int>(n);
    }
    if (size < 2) {
        buf[0] = '\0';
        return 0;
    }
    buf[size - 2] = '\0';
    buf[size - 1] = '\0';
    return size - 2;
}

const SectionIndex* FindSection(const Doc* doc, const char* section) {
    if (!doc) return nullptr;
    std::string_view name = Trim(section);
    auto i = doc->sectionSlots
                 .Find(KeyHash(0, name),
                       [&](uint32_t j) { return SameName(doc->sections[j].name, name); })
                 .index;
    return i ? &doc->sections[*i] : nullptr;
}

const std::string_view* FindValue(const Doc* doc, const char* section, const char* key) {
    const SectionIndex* s = FindSection(doc, section);
    if (!s) return nullptr;
    const uint32_t id = static_cast<uint32_t>(s - doc->sections.data());
    std::string_view name = Trim(key);
    auto i = doc->keySlots
                 .Find(KeyHash(id, name),
                       [&](uint32_t j) {
                           return doc->keySection[j] == id && SameName(doc->keys[j], name);
                       })
                 .index;
    return i ? &doc->values[*i] : nullptr;
}

// ---- Edits ----

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

const char* Refusal(const char* section, const char* key, const char* value) {
    if (!section) return "no section given";
    if (HasLineBreak(section)) return "section name contains a line break";
    if (std::strchr(section, ']')) return "section name contains \"]\"";
    if (!key) return nullptr;
    if (HasLineBreak(key)) return "key contains a line break";
    std::string_view k = Trim(key);
    if (k.empty()) return "key is empty";
    if (k.find('=') != std::string_view::npos) return "key contains \"=\"";
    if (k.front() == '[') return "key begins with \"[\"";
    if (k.front() == ';') return "key begins with \";\"";
    if (value && HasLineBreak(value)) return "value contains a line break";
    return nullptr;
}

std::string LineEnding(std::string_view text) {
    size_t nl = text.find('\n');
    if (nl != std::string_view::npos && (nl == 0 || text[nl - 1] != '\r')) return "\n";
    return "\r\n";
}

// What ends the unterminated last line `ln` when text follows it: the file's line ending, or
// CR LF when the line's text itself ends in a CR, which a bare LF would take from it.
std::string EndOf(std::string_view text, const Line& ln, const std::string& eol) {
    return ln.end > ln.begin && text[ln.end - 1] == '\r' ? "\r\n" : eol;
}

size_t SectionAt(const std::vector<Line>& lines, size_t from, std::string_view section) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].kind == Kind::Section && SameName(lines[i].name, section)) return i;
    return lines.size();
}

// One past the last line of the section whose header is at `header`.
size_t SectionEnd(const std::vector<Line>& lines, size_t header) {
    size_t i = header + 1;
    while (i < lines.size() && lines[i].kind != Kind::Section)
        ++i;
    return i;
}

// `text` without the byte ranges given (in order, not overlapping).
std::string Without(std::string_view text, const std::vector<std::pair<size_t, size_t>>& cuts) {
    std::string out;
    out.reserve(text.size());
    size_t kept = 0;
    for (auto [from, to] : cuts) {
        out.append(text.substr(kept, from - kept));
        kept = to;
    }
    out.append(text.substr(kept));
    return out;
}

// The file's new text, or nullopt when the write changes nothing. Costs one pass over the file.
std::optional<std::string> Edit(std::string_view text, std::string_view section, const char* key,
                                const char* value) {
    std::vector<Line> lines = Parse(text);
    const std::string eol = LineEnding(text);
    auto start = [&](size_t i) { return i < lines.size() ? lines[i].begin : text.size(); };
    size_t h = SectionAt(lines, 0, section);

    if (!key) {
        // Every section of the name goes: a later one would otherwise come into view.
        std::vector<std::pair<size_t, size_t>> cuts;
        for (size_t i = h; i < lines.size(); i = SectionAt(lines, i, section)) {
            size_t e = SectionEnd(lines, i);
            cuts.emplace_back(lines[i].begin, start(e));
            i = e;
        }
        if (cuts.empty()) return std::nullopt;
        return Without(text, cuts);
    }

    std::string_view k = Trim(key);
    std::string entry = std::string(k) + "=" + (value ? value : "");
    std::string out;
    if (h == lines.size()) {
        if (!value) return std::nullopt;
        out = text;
        if (!lines.empty()) {
            const Line& last = lines.back();
            if (!last.terminated) // a final lone CR goes too
                out.replace(last.end, std::string::npos, EndOf(text, last, eol));
            if (last.kind != Kind::Blank) out += eol;
        }
        out += "[" + std::string(section) + "]" + eol + entry + eol;
        return out;
    }

    size_t e = SectionEnd(lines, h);
    size_t found = lines.size();
    size_t after = h; // the section's last line that is neither blank nor a comment
    std::vector<std::pair<size_t, size_t>> cuts;
    for (size_t j = h + 1; j < e; ++j) {
        const Line& ln = lines[j];
        if (ln.kind != Kind::Blank && ln.kind != Kind::Comment) after = j;
        if (ln.kind != Kind::Key || !SameName(ln.name, k)) continue;
        if (found == lines.size()) found = j;
        cuts.emplace_back(ln.begin, ln.next);
    }
    if (!value) {
        // Every line of the key goes: a later one would otherwise come into view.
        if (cuts.empty()) return std::nullopt;
        return Without(text, cuts);
    }
    out = text;
    if (found != lines.size()) {
        const Line& ln = lines[found];
        out.replace(ln.begin, ln.end - ln.begin, entry);
        return out == text ? std::nullopt : std::optional<std::string>(std::move(out));
    }
    // After the last line that is neither blank nor a comment (the header at least): comments
    // that end a section usually belong to the next one.
    const Line& at = lines[after];
    if (at.terminated)
        out.insert(at.next, entry + eol);
    else
        out.replace(at.end, std::string::npos, EndOf(text, at, eol) + entry + eol); // a lone CR too
    return out;
}

// ---- Writing ----

bool Fail(const std::string& path, const char* what, int err) {
    g_error = "profile write to " + path + " failed: " + what;
    if (err) g_error += std::string(": ") + std::strerror(err);
    return false;
}

bool Refuse(const std::string& path, const std::string& why) {
    g_error = "profile write to " + path + " refused: " + why;
    return false;
}

bool WriteAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The file a write must replace: `path` with every symbolic link on the way resolved.
bool ResolveTarget(const std::string& path, std::string& target) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        char* real = realpath(path.c_str(), nullptr);
        if (!real) {
            int err = errno;
            if (!S_ISLNK(st.st_mode)) return Fail(path, "cannot resolve its path", err);
            return Refuse(path, std::string("it is a symbolic link that leads to no file (") +
                                    std::strerror(err) + ")");
        }
        target = real;
        std::free(real);
        return true;
    }
    if (errno != ENOENT) return Fail(path, "cannot open its directory", errno);
    // A new file, in its directory as resolved.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) return Fail(path, "cannot open its directory", errno);
    std::string rdir = real;
    std::free(real);
    target =
        (rdir == "/" ? "" : rdir) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
    return true;
}

bool InGroup(gid_t gid) {
    if (gid == getegid()) return true;
    gid_t groups[256];
    int n = getgroups(256, groups);
    return std::find(groups, groups + std::max(n, 0), gid) != groups + std::max(n, 0);
}

// Why this user may not write the file, as the mode and owner say (for every user, the
// superuser too: a read-only file stays read-only), or null.
const char* NotWritable(const struct stat& st) {
    const char* readOnly = "the file is read-only";
    if ((st.st_mode & 0222) == 0) return readOnly;
    if (st.st_uid == geteuid()) return st.st_mode & S_IWUSR ? nullptr : readOnly;
    mode_t bit = InGroup(st.st_gid) ? S_IWGRP : S_IWOTH;
    return st.st_mode & bit ? nullptr
                            : "the file belongs to another user and this one may not write it";
}

// Temporary files are ".<name>.<pid>.<n>.tmp" beside the file.
bool IsTemporaryOf(std::string_view entry, std::string_view base) {
    if (entry.size() < base.size() + 6 || entry[0] != '.' || entry.substr(1, base.size()) != base)
        return false;
    std::string_view rest = entry.substr(1 + base.size());
    if (rest.size() < 6 || rest.front() != '.' || rest.substr(rest.size() - 4) != ".tmp")
        return false;
    rest = rest.substr(1, rest.size() - 5); // "<pid>.<n>"
    size_t dot = rest.find('.');
    auto digits = [](std::string_view s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dot != std::string_view::npos && digits(rest.substr(0, dot)) &&
           digits(rest.substr(dot + 1));
}

// Called with the file's lock held: no live writer has a temporary file of it.
void RemoveLeftovers(int dirfd, const std::string& base) {
    int fd = dup(dirfd);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    rewinddir(d);
    std::vector<std::string> stale;
    while (dirent* e = readdir(d))
        if (IsTemporaryOf(e->d_name, base)) stale.emplace_back(e->d_name);
    closedir(d);
    for (const std::string& name : stale)
        unlinkat(dirfd, name.c_str(), 0);
}

// Writes `data` to a new file beside `base` and renames it over `base`, with the mode and,
// where this user may set them, the owner and group of `old`. On failure the temporary file is
// removed and the file is untouched.
bool Replace(const std::string& path, int dirfd, const std::string& base, std::string_view data,
             const struct stat& old) {
    static unsigned counter = 0;
    std::string tmp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        tmp =
            "." + base + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
        fd = openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Fail(path, "cannot create a temporary file", errno);

    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not allowed to give it away: the new file is this user's.
        }
    }
    const char* step = nullptr;
    if (fchmod(fd, old.st_mode & 07777) != 0)
        step = "cannot set the file mode";
    else if (!WriteAll(fd, data))
        step = "cannot write";
    else if (fsync(fd) != 0)
        step = "cannot flush";
    int err = errno;
    if (close(fd) != 0 && !step) {
        step = "cannot write";
        err = errno;
    }
    if (!step && renameat(dirfd, tmp.c_str(), dirfd, base.c_str()) != 0) {
        step = "cannot replace the file";
        err = errno;
    }
    if (step) {
        unlinkat(dirfd, tmp.c_str(), 0);
        return Fail(path, step, err);
    }
    fsync(dirfd); // the rename itself; the new file is complete either way
    return true;
}

enum class Opened { Locked, NoFile, Failed };

// Opens `target` (creating it empty when `create`) and takes its lock, waiting at most the
// lock wait for another writer. Checks that the path still names the locked file.
Opened LockFile(const std::string& path, const std::string& target, bool create, int& fdOut,
                bool& created) {
    const int64_t deadline = NowMs() + g_lockWaitMs;
    for (;;) {
        created = false;
        int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            if (!create) return Opened::NoFile;
            fd = open(target.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
            created = fd >= 0;
        }
        if (fd < 0 && errno != EEXIST) {
            Fail(path, "cannot open the file", errno);
            return Opened::Failed;
        }
        if (fd >= 0) {
            struct stat st {};
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                close(fd);
                Refuse(path, "it is not a regular file");
                return Opened::Failed;
            }
            // Poll rather than block, so that the wait is bounded; the sleep grows to 2 ms.
            long sleepUs = 50;
            int rc;
            while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 &&
                   (errno == EWOULDBLOCK || errno == EINTR) && NowMs() < deadline) {
                timespec ts{0, sleepUs * 1000};
                nanosleep(&ts, nullptr);
                sleepUs = std::min(sleepUs * 2, 2000L);
            }
            if (rc != 0) {
                int err = errno;
                close(fd);
                if (err == EWOULDBLOCK || err == EINTR) {
                    Fail(path,
                         ("another program is writing it (waited " + std::to_string(g_lockWaitMs) +
                          " ms)")
                             .c_str(),
                         0);
                } else {
                    Fail(path, "cannot lock the file", err);
                }
                return Opened::Failed;
            }
            struct stat now {};
            if (stat(target.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
                now.st_ino == st.st_ino) {
                fdOut = fd;
                return Opened::Locked;
            }
            close(fd); // replaced or removed while this writer waited
        }
        if (NowMs() >= deadline) {
            Fail(path, "the file keeps being replaced", 0);
            return Opened::Failed;
        }
    }
}

// The edit itself, with the file's lock held.
bool Update(const std::string& path, int dirfd, const std::string& base, int fd,
            const char* section, const char* key, const char* value) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Fail(path, "cannot read the current file", errno);
    if (st.st_nlink > 1)
        return Refuse(path, "the file has " + std::to_string(st.st_nlink) +
                                " hard links, which a rewrite would separate");
    if (const char* why = NotWritable(st)) return Refuse(path, why);
    RemoveLeftovers(dirfd, base);
    std::string text;
    if (int err = ReadFd(fd, text, static_cast<size_t>(st.st_size)))
        return Fail(path, "cannot read the current file", err);
    std::optional<std::string> out = Edit(text, Trim(section), key, value);
    return !out || Replace(path, dirfd, base, *out, st);
}

} // namespace

int GetString(const std::string& path, const char* section, const char* key, const char* def,
              char* buf, int size, bool* found) {
    const Doc* doc = Load(path);
    if (found) *found = doc != nullptr;
    if (!buf || size <= 0) return 0;
    if (!section)
        return CopyList(doc ? std::span<const SectionIndex>(doc->sections)
                            : std::span<const SectionIndex>(),
                        buf, size);
    if (!key) {
        const SectionIndex* s = FindSection(doc, section);
        std::span<const std::string_view> keys;
        if (s) keys = std::span(doc->keys).subspan(s->firstKey, s->endKey - s->firstKey);
        return CopyList(keys, buf, size);
    }
    const std::string_view* v = FindValue(doc, section, key);
    return CopyText(v ? *v : std::string_view(def ? def : ""), buf, size);
}

int GetInt(const std::string& path, const char* section, const char* key, int def, bool* found) {
    const Doc* doc = Load(path);
    if (found) *found = doc != nullptr;
    const std::string_view* v = section && key ? FindValue(doc, section, key) : nullptr;
    if (!v) return static_cast<int>(static_cast<unsigned>(def) & 0xFFFFu);
    size_t i = 0;
    bool negative = false;
    if (i < v->size() && ((*v)[i] == '-' || (*v)[i] == '+')) negative = (*v)[i++] == '-';
    uint32_t n = 0;
    for (; i < v->size() && (*v)[i] >= '0' && (*v)[i] <= '9'; ++i)
        n = (n * 10 + static_cast<uint32_t>((*v)[i] - '0')) & 0xFFFFu;
    if (negative) n = (0x10000u - n) & 0xFFFFu;
    return static_cast<int>(n);
}

bool WriteString(const std::string& path, const char* section, const char* key, const char* value) {
    if (const char* why = Refusal(section, key, value)) {
        g_error = std::string("profile write refused: ") + why;
        return false;
    }
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        g_error = "profile write refused: \"" + path + "\" is not a file name";
        return false;
    }
    std::string target;
    if (!ResolveTarget(path, target)) return false;
    slash = target.rfind('/'); // the target is absolute
    std::string dir = slash == 0 ? "/" : target.substr(0, slash);
    std::string base = target.substr(slash + 1);

    int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return Fail(path, "cannot open its directory", errno);
    int fd = -1;
    bool created = false;
    bool ok = false;
    switch (LockFile(path, target, key && value, fd, created)) {
    case Opened::NoFile:
        ok = true; // nothing to delete
        break;
    case Opened::Locked:
        ok = Update(path, dirfd, base, fd, section, key, value);
        if (!ok && created) unlinkat(dirfd, base.c_str(), 0); // still the empty file, locked
        close(fd);                                            // releases the lock
        break;
    case Opened::Failed:
        break;
    }
    close(dirfd);
    if (ok) g_error.clear();
    return ok;
}

const char* LastWriteError() {
    return g_error.c_str();
}

void SetLockWait(int ms) {
    g_lockWaitMs = std::max(ms, 0);
}

} // namespace win16::profile
