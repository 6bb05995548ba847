// Profile files: parsing, lookups and atomic rewrites.
//
// Writers serialise on an exclusive flock() of the directory that holds the file (a lock file
// would leave litter next to it), read the current file under that lock, write the new text
// to a temporary file in the same directory, fsync it and rename() it over the old one.
// Readers take no lock: rename() swaps whole files, so a reader sees the old file or the new
// one, never a mix. Nothing is cached.
#include "profile_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win16::profile {
namespace {

std::string g_error;

enum class Kind { Blank, Comment, Section, Key, Other };

struct Line {
    size_t begin = 0;        // first byte of the line
    size_t end = 0;          // end of its text, before "\r\n" or "\n"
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

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::vector<Line> Parse(const std::string& text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        Line ln;
        ln.begin = pos;
        size_t nl = text.find('\n', pos);
        ln.terminated = nl != std::string::npos;
        ln.end = ln.terminated ? nl : text.size();
        ln.next = ln.terminated ? nl + 1 : text.size();
        if (ln.end > ln.begin && text[ln.end - 1] == '\r') --ln.end;
        std::string_view raw(text.data() + ln.begin, ln.end - ln.begin);
        std::string_view t = Trim(raw);
        if (t.empty()) {
            ln.kind = Kind::Blank;
        } else if (t.front() == ';') {
            ln.kind = Kind::Comment;
        } else if (t.front() == '[') {
            ln.kind = Kind::Section;
            std::string_view inner = t.substr(1);
            ln.name = Trim(inner.substr(0, inner.find(']')));
        } else if (size_t eq = raw.find('=');
                   eq != std::string_view::npos && !Trim(raw.substr(0, eq)).empty()) {
            ln.kind = Kind::Key;
            ln.name = Trim(raw.substr(0, eq));
            ln.value = Trim(raw.substr(eq + 1));
        }
        lines.push_back(ln);
        pos = ln.next;
    }
    return lines;
}

// Index of the first header of `section`, or lines.size().
size_t FindSection(const std::vector<Line>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i)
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

size_t FindKey(const std::vector<Line>& lines, size_t header, std::string_view key) {
    size_t end = SectionEnd(lines, header);
    for (size_t i = header + 1; i < end; ++i)
        if (lines[i].kind == Kind::Key && SameName(lines[i].name, key)) return i;
    return lines.size();
}

// Reads a whole regular file. Returns 0, or the errno of the failure (ENOENT when missing).
int ReadAll(const std::string& path, std::string& out, mode_t* mode = nullptr) {
    out.clear();
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return err;
    }
    if (mode) *mode = st.st_mode;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            return err;
        }
        if (n == 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

int CopyText(std::string_view text, char* buf, int size) {
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

// Names NUL-separated with a final NUL; a list that does not fit is cut and returns size-2.
int CopyList(const std::vector<std::string_view>& names, char* buf, int size) {
    std::string list;
    for (std::string_view n : names) {
        list.append(n);
        list.push_back('\0');
    }
    if (list.size() < static_cast<size_t>(size)) {
        std::memcpy(buf, list.data(), list.size());
        buf[list.size()] = '\0';
        return static_cast<int>(list.size());
    }
    if (size < 2) {
        buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, list.data(), static_cast<size_t>(size - 2));
    buf[size - 2] = '\0';
    buf[size - 1] = '\0';
    return size - 2;
}

// Adds `name` unless a name equal to it (ignoring case) is already listed: a later duplicate
// cannot be reached by a read.
void AddName(std::vector<std::string_view>& names, std::string_view name) {
    for (std::string_view n : names)
        if (SameName(n, name)) return;
    names.push_back(name);
}

std::optional<std::string> ReadValue(const std::string& path, std::string_view section,
                                     std::string_view key) {
    std::string text;
    if (ReadAll(path, text) != 0) return std::nullopt;
    std::vector<Line> lines = Parse(text);
    size_t h = FindSection(lines, section);
    if (h == lines.size()) return std::nullopt;
    size_t k = FindKey(lines, h, key);
    if (k == lines.size()) return std::nullopt;
    return std::string(lines[k].value);
}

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

std::string LineEnding(const std::string& text) {
    size_t nl = text.find('\n');
    if (nl != std::string::npos && (nl == 0 || text[nl - 1] != '\r')) return "\n";
    return "\r\n";
}

// The file's new text, or nullopt when the write changes nothing.
std::optional<std::string> Edit(const std::string& text, std::string_view section, const char* key,
                                const char* value) {
    std::vector<Line> lines = Parse(text);
    std::string eol = LineEnding(text);
    size_t h = FindSection(lines, section);
    std::string out = text;

    if (!key) {
        if (h == lines.size()) return std::nullopt;
        size_t e = SectionEnd(lines, h);
        size_t stop = e < lines.size() ? lines[e].begin : text.size();
        out.erase(lines[h].begin, stop - lines[h].begin);
        return out;
    }

    std::string_view k = Trim(key);
    std::string entry = std::string(k) + "=" + (value ? value : "");
    if (h == lines.size()) {
        if (!value) return std::nullopt;
        std::string prefix;
        if (!lines.empty()) {
            const Line& last = lines.back();
            if (!last.terminated) prefix = eol;
            if (last.kind != Kind::Blank) prefix += eol;
        }
        out += prefix + "[" + std::string(section) + "]" + eol + entry + eol;
        return out;
    }

    size_t i = FindKey(lines, h, k);
    if (i != lines.size()) {
        if (!value) {
            out.erase(lines[i].begin, lines[i].next - lines[i].begin);
        } else {
            out.replace(lines[i].begin, lines[i].end - lines[i].begin, entry);
        }
        return out == text ? std::nullopt : std::optional<std::string>(out);
    }
    if (!value) return std::nullopt;

    // After the section's last line that is neither blank nor a comment (the header at least):
    // comments that end a section usually belong to the next one.
    size_t after = h;
    for (size_t j = h + 1; j < SectionEnd(lines, h); ++j)
        if (lines[j].kind != Kind::Blank && lines[j].kind != Kind::Comment) after = j;
    const Line& at = lines[after];
    out.insert(at.next, (at.terminated ? "" : eol) + entry + eol);
    return out;
}

bool Fail(const std::string& path, const char* what, int err) {
    g_error = "profile write to " + path + " failed: " + what;
    if (err) g_error += std::string(": ") + std::strerror(err);
    return false;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `data` to a new file in `dir` and renames it over `path`; on failure the temporary
// file is removed and `path` is untouched.
bool Replace(const std::string& path, const std::string& dir, int dirfd, const std::string& base,
             const std::string& data, const mode_t* mode) {
    static unsigned counter = 0;
    std::string tmp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        tmp = dir + "/." + base + "." + std::to_string(getpid()) + "." + std::to_string(counter++) +
              ".tmp";
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Fail(path, "cannot create a temporary file", errno);

    const char* step = nullptr;
    if (mode && fchmod(fd, *mode & 07777) != 0)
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
    if (!step && rename(tmp.c_str(), path.c_str()) != 0) {
        step = "cannot replace the file";
        err = errno;
    }
    if (step) {
        unlink(tmp.c_str());
        return Fail(path, step, err);
    }
    fsync(dirfd); // the rename itself; the new file is complete either way
    return true;
}

} // namespace

int GetString(const std::string& path, const char* section, const char* key, const char* def,
              char* buf, int size) {
    if (!buf || size <= 0) return 0;
    if (!section || !key) {
        std::string text;
        ReadAll(path, text);
        std::vector<Line> lines = Parse(text);
        std::vector<std::string_view> names;
        if (!section) {
            for (const Line& ln : lines)
                if (ln.kind == Kind::Section) AddName(names, ln.name);
        } else if (size_t h = FindSection(lines, Trim(section)); h != lines.size()) {
            size_t e = SectionEnd(lines, h);
            for (size_t i = h + 1; i < e; ++i)
                if (lines[i].kind == Kind::Key) AddName(names, lines[i].name);
        }
        return CopyList(names, buf, size);
    }
    std::optional<std::string> v = ReadValue(path, Trim(section), Trim(key));
    return CopyText(v ? std::string_view(*v) : std::string_view(def ? def : ""), buf, size);
}

int GetInt(const std::string& path, const char* section, const char* key, int def) {
    std::optional<std::string> v;
    if (section && key) v = ReadValue(path, Trim(section), Trim(key));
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
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        g_error = "profile write refused: \"" + path + "\" is not a file name";
        return false;
    }
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);

    int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return Fail(path, "cannot open its directory", errno);
    int rc;
    while ((rc = flock(dirfd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    bool ok = false;
    if (rc != 0) {
        Fail(path, "cannot lock its directory", errno);
    } else {
        std::string text;
        mode_t mode = 0;
        int err = ReadAll(path, text, &mode);
        if (err != 0 && err != ENOENT) {
            Fail(path, "cannot read the current file", err);
        } else if (std::optional<std::string> out = Edit(text, Trim(section), key, value)) {
            ok = Replace(path, dir, dirfd, base, *out, err == 0 ? &mode : nullptr);
        } else {
            ok = true; // nothing to change
        }
    }
    close(dirfd); // releases the lock
    if (ok) g_error.clear();
    return ok;
}

const char* LastWriteError() {
    return g_error.c_str();
}

} // namespace win16::profile
