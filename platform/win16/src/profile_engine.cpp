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
#include <unordered_map>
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
struct NameEq {
    bool operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }
};
template <class V> using NameMap = std::unordered_map<std::string_view, V, NameHash, NameEq>;

std::vector<Line> Parse(std::string_view text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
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
        lines.push_back(ln);
        pos = ln.next;
    }
    return lines;
}

// ---- The parsed copy that reads use ----

struct SectionIndex {
    std::vector<std::string_view> keys; // each key name once, first spelling, file order
    NameMap<std::string_view> values;   // key -> value of its first line
};

// The views point into `text`, which never moves: a Doc lives behind a unique_ptr.
struct Doc {
    std::string text;
    std::vector<std::string_view> sections; // each section name once, first spelling
    NameMap<SectionIndex> index;            // the first section of each name only
};

std::unique_ptr<Doc> Index(std::string text) {
    auto doc = std::make_unique<Doc>();
    doc->text = std::move(text);
    SectionIndex* cur = nullptr; // null before any section and in a later duplicate
    for (const Line& ln : Parse(doc->text)) {
        if (ln.kind == Kind::Section) {
            auto [it, fresh] = doc->index.try_emplace(ln.name);
            if (fresh) doc->sections.push_back(ln.name);
            cur = fresh ? &it->second : nullptr;
        } else if (ln.kind == Kind::Key && cur) {
            if (cur->values.try_emplace(ln.name, ln.value).second) cur->keys.push_back(ln.name);
        }
    }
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

// Reads all of `fd` from the start. Returns 0 or the errno of the failure.
int ReadFd(int fd, std::string& out, size_t hint) {
    out.clear();
    out.reserve(hint);
    char chunk[65536];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        out.append(chunk, static_cast<size_t>(n));
        at += n;
    }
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

// Names NUL-separated with a final NUL; a list that does not fit is cut and returns size-2.
int CopyList(const std::vector<std::string_view>& names, char* buf, int size) {
    const size_t cap = static_cast<size_t>(size);
    size_t n = 0;
    for (std::string_view name : names) {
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
    auto it = doc->index.find(Trim(section));
    return it == doc->index.end() ? nullptr : &it->second;
}

const std::string_view* FindValue(const Doc* doc, const char* section, const char* key) {
    const SectionIndex* s = FindSection(doc, section);
    if (!s) return nullptr;
    auto it = s->values.find(Trim(key));
    return it == s->values.end() ? nullptr : &it->second;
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
            if (!last.terminated) out.replace(last.end, std::string::npos, eol); // a lone CR too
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
        out.replace(at.end, std::string::npos, eol + entry + eol); // a lone CR too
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
    if (!section) return CopyList(doc ? doc->sections : std::vector<std::string_view>{}, buf, size);
    if (!key) {
        const SectionIndex* s = FindSection(doc, section);
        return CopyList(s ? s->keys : std::vector<std::string_view>{}, buf, size);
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
