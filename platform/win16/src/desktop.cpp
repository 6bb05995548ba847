// The desktop directory: a table file of windows, registered names and tasks under a file lock,
// a liveness lock per process, and one Unix-domain socket per process for delivery.
#include "desktop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dospath.h"
#include "loopinternal.h"
#include "settings.h"
#include "text.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/module.h"
#include "win16/user.h"
#include "windowtable.h"

namespace win16 {
namespace {

// Lets the processes of one user share windows, registered names and a task list. Joined creates
// the process's one Desktop, whose Join claims a slot, opens its socket and enters the process in
// the table. Changes go through Update, which reads, purges, alters and rewrites the table under
// an exclusive lock; lookups use a cache that Refresh renews once the table's generation has
// moved. Messages for another process's window travel as frames to its slot's socket: Post sends
// and returns, while Ask waits for the reply and serves incoming requests meanwhile. Leave takes
// the process out at exit.
constexpr uint32_t kMagic = 0x44363157; // "W16D"
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 24;
constexpr uint16_t kSlots = 1024;
// A lock may lie past the end of a file, so these bytes take no storage and stay clear of the
// table's own. Slot 5 locks byte 0x40000005.
constexpr off_t kLiveBase = 0x40000000; // byte kLiveBase + slot is locked while the slot lives
constexpr HWND kFirstHandle = 0x0100, kLastHandle = 0xFFF0;
// With 1024 slots the task numbers run from 0x4000 to 0x43FF; DesktopTask answers 0x4400 when
// there is no desktop, which no slot can yield.
constexpr WORD kTaskBase = 0x4000;
// A text's length is stored in one byte, so 255 is the largest value that fits the format.
constexpr size_t kTextMax = 255;

// --- The table file -------------------------------------------------------------------------

struct DeskWindow {
    HWND handle = 0;
    HWND parent = 0;
    // The owner's slot leads to its socket, its liveness byte and its task number.
    uint16_t slot = 0;
    std::string className;
    std::string title;
};

// Entries are appended and not purged with their process, because a number is derived from the
// entry's position in the list.
struct DeskName {
    UINT number = 0;
    std::string name;
};

struct DeskTask {
    uint16_t slot = 0;
    uint32_t seq = 0; // order of arrival
    HINSTANCE inst = 0;
    std::string module;
};

struct Table {
    // Store raises this on each write; a reader that finds it unchanged may keep its cached
    // windows.
    uint32_t generation = 0;
    // Where Add starts looking for a handle. It moves on after each use, which delays the reuse of
    // a freed handle.
    uint16_t nextHandle = kFirstHandle;
    uint32_t nextSeq = 1;
    std::vector<DeskWindow> windows;
    std::vector<DeskName> names;
    std::vector<DeskTask> tasks;
};

// Builds the table's bytes in little-endian order, whatever the host's own order; Reader is its
// mirror.
class Writer {
public:
    void U8(uint8_t v) { b.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    // Cuts the text to kTextMax bytes and puts the length first, with no terminator: "Edit"
    // becomes the byte 4 and four letters, 5 bytes in all.
    void Text(const std::string& s) {
        size_t n = std::min(s.size(), kTextMax);
        U8(static_cast<uint8_t>(n));
        b.insert(b.end(), s.begin(), s.begin() + static_cast<long>(n));
    }
    std::vector<uint8_t> b;
};

// Bounds-checked reading: a call that would pass the end returns false. The target may be partly
// read by then, so the caller must give up on the whole table.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool U8(uint8_t& v) {
        if (at_ + 1 > n_) return false;
        v = p_[at_++];
        return true;
    }
    bool U16(uint16_t& v) {
        uint8_t lo, hi;
        if (!U8(lo) || !U8(hi)) return false;
        v = static_cast<uint16_t>(lo | (hi << 8));
        return true;
    }
    bool U32(uint32_t& v) {
        uint16_t lo, hi;
        if (!U16(lo) || !U16(hi)) return false;
        v = static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
        return true;
    }
    bool Text(std::string& s) {
        uint8_t n;
        // A length byte that promises more than is left fails here, before anything is copied: 10
        // announced with 6 bytes left is refused.
        if (!U8(n) || at_ + n > n_) return false;
        s.assign(reinterpret_cast<const char*>(p_ + at_), n);
        at_ += n;
        return true;
    }
    void Seek(size_t at) { at_ = at; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

// The fixed part adds up to kHeaderSize: 4+2+2+4+4 bytes, then four 16-bit words, 24 in all. The
// generation must stay at offset 8, where Refresh reads it straight from the mapped header.
// Records follow in the order windows, names, tasks, and Decode must read them in the same order.
// A window of class "Edit" titled "Hi" takes 6+5+3 = 14 bytes.
std::vector<uint8_t> Encode(const Table& t) {
    Writer w;
    w.U32(kMagic);
    w.U16(kVersion);
    w.U16(t.nextHandle);
    w.U32(t.generation);
    w.U32(t.nextSeq);
    w.U16(static_cast<uint16_t>(t.windows.size()));
    w.U16(static_cast<uint16_t>(t.names.size()));
    w.U16(static_cast<uint16_t>(t.tasks.size()));
    w.U16(0);
    for (auto& x : t.windows) {
        w.U16(x.handle);
        w.U16(x.parent);
        w.U16(x.slot);
        w.Text(x.className);
        w.Text(x.title);
    }
    for (auto& x : t.names) {
        w.U16(static_cast<uint16_t>(x.number));
        w.Text(x.name);
    }
    for (auto& x : t.tasks) {
        w.U16(x.slot);
        w.U32(x.seq);
        w.U16(x.inst);
        w.Text(x.module);
    }
    return w.b;
}

// Fails on a foreign magic, another version or a table cut short. On failure t may be half filled,
// which is why Load decodes into a fresh table and hands it over only on success.
bool Decode(const std::vector<uint8_t>& bytes, Table& t) {
    Reader r(bytes.data(), bytes.size());
    uint32_t magic;
    uint16_t version, windows, names, tasks, pad;
    if (!r.U32(magic) || magic != kMagic || !r.U16(version) || version != kVersion ||
        !r.U16(t.nextHandle) || !r.U32(t.generation) || !r.U32(t.nextSeq) || !r.U16(windows) ||
        !r.U16(names) || !r.U16(tasks) || !r.U16(pad))
        return false;
    t.windows.resize(windows);
    for (auto& x : t.windows)
        if (!r.U16(x.handle) || !r.U16(x.parent) || !r.U16(x.slot) || !r.Text(x.className) ||
            !r.Text(x.title))
            return false;
    t.names.resize(names);
    for (auto& x : t.names) {
        uint16_t n;
        if (!r.U16(n) || !r.Text(x.name)) return false;
        x.number = n;
    }
    t.tasks.resize(tasks);
    for (auto& x : t.tasks)
        if (!r.U16(x.slot) || !r.U32(x.seq) || !r.U16(x.inst) || !r.Text(x.module)) return false;
    return true;
}

// --- Frames between processes ----------------------------------------------------------------

enum : uint8_t { kPost = 1, kAsk = 2, kReply = 3 };
// Both ends insist on this exact size; OnIncoming closes a connection that delivers a frame of any
// other length.
constexpr size_t kFrameSize = 16;

struct Frame {
    uint8_t kind = 0;
    uint8_t op = 0;
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    // Links a reply to its request: Handle copies it from the ask, and Ask looks for it among the
    // replies. Posts leave it 0.
    uint32_t seq = 0;
};

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, static_cast<uint16_t>(v));
    Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16);
}

// Offsets are kind 0, op 1, hwnd 2, msg 4, wParam 6, lParam 8 and seq 12, which fills 16 bytes.
// Unpack must use the same ones, as the two ends are different processes.
void Pack(const Frame& f, uint8_t* b) {
    b[0] = f.kind;
    b[1] = f.op;
    Put16(b + 2, f.hwnd);
    Put16(b + 4, f.msg);
    Put16(b + 6, f.wParam);
    Put32(b + 8, static_cast<uint32_t>(f.lParam));
    Put32(b + 12, f.seq);
}

Frame Unpack(const uint8_t* b) {
    Frame f;
    f.kind = b[0];
    f.op = b[1];
    f.hwnd = Get16(b + 2);
    f.msg = Get16(b + 4);
    f.wParam = Get16(b + 6);
    f.lParam = static_cast<LPARAM>(Get32(b + 8));
    f.seq = Get32(b + 12);
    return f;
}

// Real monotonic time rather than the virtual clock, so that send deadlines still run out while
// that clock is frozen.
uint64_t HostMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::string DefaultDir() {
    if (std::string d = GetSetting(Setting::Desktop); !d.empty()) return d;
    return RuntimeDirHost() + "/desktop";
}

// A connection another process opened to this one.
struct Incoming {
    int fd = -1;
    // Set by CloseIncoming. Others may still hold the shared pointer then, and this tells them
    // that the descriptor is gone.
    bool closed = false;
    Win16FdWatch watch;
};

class Desktop : public WindowTable {
public:
    bool Join();
    const std::string& Error() const { return error_; }

    HWND Add(WindowRecord record) override;
    WindowRecord* Find(HWND hwnd) override;
    bool Remove(HWND hwnd) override;
    std::vector<HWND> Children(HWND parent) override;
    bool Post(const MSG& msg) override;
    LRESULT Ask(HWND hwnd, Remote op, UINT msg, WPARAM wParam, LPARAM lParam) override;
    void Changed(HWND hwnd) override;
    WORD TaskOf(HWND hwnd) override;

    UINT Register(const std::string& name);
    // Slot 3 gives task 0x4003; TaskOf does the same sum for other processes' windows.
    WORD Task() const { return static_cast<WORD>(kTaskBase + slot_); }
    HINSTANCE Previous();
    void Leave();

private:
    // Returns false so that Join can end with it. The socket path is removed only when this
    // process has a listening descriptor, since otherwise the path is not known to be its own.
    bool Refuse(const std::string& why) {
        error_ = DefaultDir() + ": " + why;
        // Nothing of a refused desktop stays open: the slot's lock goes with the table.
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            ::unlink(SocketPath(slot_).c_str());
        }
        if (tableFd_ >= 0) ::close(tableFd_);
        listenFd_ = tableFd_ = -1;
        return false;
    }
    bool Lock(int how) { return ::flock(tableFd_, how) == 0; }
    void Unlock() { ::flock(tableFd_, LOCK_UN); }
    bool Load(Table& t);
    bool Store(Table& t);
    bool SlotAlive(uint16_t slot);
    void Purge(Table& t);
    // Runs change on the current table under the exclusive lock. A false result from change means
    // that nothing is written, so the generation stays and other processes keep their caches.
    template <typename F> bool Update(F change);
    void Refresh();
    // Another process's window; without checkAlive its process may have died (a delivery to
    // it then fails).
    const DeskWindow* Foreign(HWND hwnd, bool checkAlive = true);
    std::string SocketPath(uint16_t slot) const { return dir_ + "/s" + std::to_string(slot); }

    void OnAccept();
    void OnIncoming(const std::shared_ptr<Incoming>& c);
    void CloseIncoming(const std::shared_ptr<Incoming>& c);
    void Handle(int fd, const Frame& f);
    int Connection(uint16_t slot);
    void Drop(uint16_t slot);
    bool SendFrame(int fd, const Frame& f, uint64_t deadline);
    // Sends f to the process of slot; the descriptor used, or -1.
    int Deliver(uint16_t slot, const Frame& f, uint64_t deadline);
    bool ReadReplies(int fd, uint32_t seq);

    std::string error_;
    std::string dir_;
    int tableFd_ = -1;
    // Stays null when mapping fails; Refresh then reads the whole table on each call.
    const uint8_t* header_ = nullptr; // the table file's first bytes, mapped
    uint16_t slot_ = 0;
    int listenFd_ = -1;
    Win16FdWatch listenWatch_;
    // Once set, Update and Foreign refuse, so the process no longer touches the table or finds
    // other windows.
    bool left_ = false;

    // The full records of this process's windows. The table holds only handle, parent, slot, class
    // and title, and Purge uses this map to tell which entries of the slot are still valid.
    std::map<HWND, WindowRecord> own_;
    // The other processes' windows as last read, while the table's generation is unchanged.
    uint32_t seenGeneration_ = 0;
    // Tells "not read yet" from a table that was read with generation 0.
    bool seen_ = false;
    std::map<HWND, DeskWindow> others_;
    // Gives Find something to point to for windows of other processes. These are copies: a change
    // made to one is not written to the table.
    std::map<HWND, WindowRecord> otherRecords_;
    std::map<std::string, UINT> names_;

    // Windows of this process that another process disabled, with that process's slot and the
    // window's change count after it: a window still so when that process is gone is enabled.
    struct RemoteDisable {
        uint16_t slot = 0;
        uint32_t changes = 0;
    };
    std::map<HWND, RemoteDisable> remoteDisabled_;
    void AnswerEnable(const Frame& f);
    void EnableOrphans();

    std::map<int, std::shared_ptr<Incoming>> incoming_; // by descriptor
    // Requests leave through these and their replies come back on the same descriptor. Connections
    // that others opened are kept apart in incoming_.
    std::map<uint16_t, int> outgoing_;                  // by slot
    uint32_t nextSeq_ = 1;
    // Numbers of the requests still waiting. A reply whose number is not here, such as one that
    // comes after its timeout, is dropped.
    std::set<uint32_t> pending_;
    std::map<uint32_t, LRESULT> replies_;
};

// Checks the directory, then holds the table lock from the search for a slot until the task entry
// is stored, so that two processes starting together cannot mix their steps. After a false return
// Error has the reason.
bool Desktop::Join() {
    dir_ = DefaultDir();
    // The runtime directory is checked only when it is the one in use; a directory given by the
    // setting has to pass just the tests below.
    if (GetSetting(Setting::Desktop).empty()) {
        if (std::string why = RuntimeDirFault(); !why.empty())
            return Refuse("in a refused runtime directory: " + why);
    }
    struct stat st {};
    // lstat sees a symbolic link itself instead of its target, and O_NOFOLLOW below refuses to
    // open one as the last part of the path.
    if (::lstat(dir_.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(dir_.c_str(), 0700) != 0)
            return Refuse(std::string("cannot create: ") + std::strerror(errno));
    }
    int dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return Refuse(std::string("cannot open: ") + std::strerror(errno));
    // The tests look at the opened descriptor and the table is opened relative to it, so renaming
    // or replacing the path in between cannot swap the directory that was tested.
    bool ok = ::fstat(dirFd, &st) == 0;
    if (!ok || !S_ISDIR(st.st_mode)) {
        ::close(dirFd);
        return Refuse("not a directory");
    }
    if (st.st_uid != ::geteuid()) {
        ::close(dirFd);
        return Refuse("owned by another user");
    }
    // Refuses write permission for group or others: 0755 passes, while 0775 leaves 020 and is
    // refused.
    if (st.st_mode & 022) {
        ::close(dirFd);
        return Refuse("writable by others");
    }
    tableFd_ = ::openat(dirFd, "windows.tbl", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dirFd);
    if (tableFd_ < 0) return Refuse(std::string("cannot open the table: ") + std::strerror(errno));
    if (::fstat(tableFd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return Refuse("the table is not the user's file");
    if (!Lock(LOCK_EX)) return Refuse("cannot lock the table");
    bool haveSlot = false;
    // Takes the first slot whose liveness byte can be locked. The lock belongs to the open file
    // description, so it lasts until the descriptor is closed, at the latest when the process
    // ends, even by a crash. Nobody has to clear it.
    for (uint16_t s = 0; s < kSlots && !haveSlot; ++s) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = kLiveBase + s;
        fl.l_len = 1;
        if (::fcntl(tableFd_, F_OFD_SETLK, &fl) == 0) {
            slot_ = s;
            haveSlot = true;
        }
    }
    if (!haveSlot) {
        Unlock();
        return Refuse("no free process slot");
    }
    // The socket first, so that nobody finds this process before it can be reached.
    std::string path = SocketPath(slot_);
    ::unlink(path.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte must remain for the terminator that the copy below includes, so the length may not
    // reach the size of sun_path.
    if (path.size() >= sizeof addr.sun_path || listenFd_ < 0) {
        Unlock();
        return Refuse("cannot make the process socket");
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind fails if the path exists, hence the unlink above: a crashed holder of this slot leaves
    // its socket file behind. Holding the slot's lock means that no live process uses that path.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        Unlock();
        return Refuse(std::string("cannot listen: ") + std::strerror(errno));
    }
    Table t;
    // A failed load leaves an empty table, which is just what the first process on a new desktop
    // needs, so the result is not looked at.
    Load(t);
    // own_ is still empty here, so this also drops every window that an earlier holder left under
    // this slot.
    Purge(t);
    std::erase_if(t.tasks,
                  [&](const DeskTask& x) { return x.slot == slot_; }); // an earlier holder's
    DeskTask me;
    me.slot = slot_;
    // Taken under the lock, so a later arrival gets a higher number; Previous relies on that to
    // find earlier instances.
    me.seq = t.nextSeq++;
    HINSTANCE inst = Win16ProgramInstance();
    const Win16ModuleInfo* info = Win16ModuleTable(inst);
    me.inst = inst;
    me.module = info ? info->name : "";
    t.tasks.push_back(me);
    bool stored = Store(t);
    Unlock();
    if (!stored) return Refuse("cannot write the table");
    // Mapped only after Store, when the file surely has its 24 header bytes; touching a mapped
    // page that lies wholly past the end of a file raises a signal.
    void* map = ::mmap(nullptr, kHeaderSize, PROT_READ, MAP_SHARED, tableFd_, 0);
    if (map != MAP_FAILED) header_ = static_cast<const uint8_t*>(map);
    listenWatch_.Watch(listenFd_, WATCH_READ, [this](unsigned) { OnAccept(); });
    return true;
}

// Reads the whole file and expects the caller to hold the table lock. A missing or damaged table
// gives an empty one and false. pread is used with its own position, so the shared descriptor's
// offset does not matter.
bool Desktop::Load(Table& t) {
    std::vector<uint8_t> bytes;
    uint8_t buf[8192];
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(tableFd_, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
        at += n;
    }
    Table fresh;
    if (bytes.empty() || !Decode(bytes, fresh)) {
        if (!bytes.empty()) OutputDebugString("desktop: the table was damaged and starts anew\r\n");
        t = Table{};
        return false;
    }
    t = std::move(fresh);
    return true;
}

// Writes over the old bytes from the start, so the caller needs the exclusive lock. Another
// process may see the new generation before the write is done, but its Refresh then waits for the
// shared lock and reads the finished table.
bool Desktop::Store(Table& t) {
    ++t.generation;
    std::vector<uint8_t> bytes = Encode(t);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::pwrite(tableFd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // A shorter table leaves the tail of the old one behind; this cuts it off.
    return ::ftruncate(tableFd_, static_cast<off_t>(bytes.size())) == 0;
}

bool Desktop::SlotAlive(uint16_t slot) {
    // F_OFD_GETLK reports only locks that conflict with the caller's own, so this process's slot
    // would look free.
    if (slot == slot_) return true;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLiveBase + slot;
    fl.l_len = 1;
    if (::fcntl(tableFd_, F_OFD_GETLK, &fl) != 0) return false;
    // The kernel changes l_type to F_UNLCK when the byte could be locked, which means that nobody
    // holds the slot.
    return fl.l_type != F_UNLCK;
}

// Drops what dead processes left behind, and this slot's windows that are no longer its own.
void Desktop::Purge(Table& t) {
    // Remembers the answer for each slot, so a process with fifty windows costs one lock query.
    std::map<uint16_t, bool> alive;
    auto dead = [&](uint16_t s) {
        if (s == slot_) return false;
        auto it = alive.find(s);
        if (it == alive.end()) it = alive.emplace(s, SlotAlive(s)).first;
        return !it->second;
    };
    std::erase_if(t.windows, [&](const DeskWindow& w) {
        return dead(w.slot) || (w.slot == slot_ && !own_.count(w.handle));
    });
    std::erase_if(t.tasks, [&](const DeskTask& x) { return dead(x.slot); });
}

template <typename F> bool Desktop::Update(F change) {
    if (left_ || !Lock(LOCK_EX)) return false;
    Table t;
    // Read anew each time, because another process may have changed the table since the last lock
    // was released.
    Load(t);
    Purge(t);
    bool ok = change(t);
    if (ok) ok = Store(t);
    Unlock();
    return ok;
}

void Desktop::Refresh() {
    // The usual way out: one read of mapped memory, with no lock and no file access.
    if (header_ && seen_ && Get32(header_ + 8) == seenGeneration_) return;
    if (!Lock(LOCK_SH)) return;
    Table t;
    Load(t);
    Unlock();
    seen_ = true;
    seenGeneration_ = t.generation;
    // This ends the life of pointers that Foreign returned earlier. Callers must copy what they
    // need before anything that may refresh again.
    others_.clear();
    for (auto& w : t.windows)
        if (w.slot != slot_) others_[w.handle] = w;
    std::erase_if(otherRecords_, [&](auto& kv) { return !others_.count(kv.first); });
}

// Returns a pointer into others_, valid until the next refresh that reads the table, or null for
// an unknown handle, for 0 and after Leave.
const DeskWindow* Desktop::Foreign(HWND hwnd, bool checkAlive) {
    if (left_ || !hwnd) return nullptr;
    Refresh();
    auto it = others_.find(hwnd);
    if (it == others_.end() || (checkAlive && !SlotAlive(it->second.slot))) return nullptr;
    return &it->second;
}

HWND Desktop::Add(WindowRecord record) {
    HWND h = 0;
    DeskWindow entry;
    entry.parent = record.parent;
    entry.slot = slot_;
    entry.className = record.className;
    entry.title = record.title;
    Update([&](Table& t) {
        // Own handles are added to those of the table, since a damaged table starts empty while
        // this process still has its windows.
        std::set<HWND> used;
        for (auto& w : t.windows)
            used.insert(w.handle);
        for (auto& [o, r] : own_)
            used.insert(o);
        for (uint32_t tries = 0; tries <= kLastHandle - kFirstHandle && !h; ++tries) {
            // A start value outside the range, as a table file could contain, falls back to the
            // first handle. From 0xFFF0 the next start wraps to 0x0100; the loop tries each handle
            // of the range once at most.
            HWND c = t.nextHandle < kFirstHandle || t.nextHandle > kLastHandle ? kFirstHandle
                                                                               : t.nextHandle;
            t.nextHandle = static_cast<uint16_t>(c >= kLastHandle ? kFirstHandle : c + 1);
            if (!used.count(c)) h = c;
        }
        if (!h) return false;
        entry.handle = h;
        // Added after Update has purged the table: own_ does not know the handle yet, and Purge
        // would take the entry for a leftover.
        t.windows.push_back(entry);
        return true;
    });
    if (h) own_[h] = std::move(record);
    return h;
}

WindowRecord* Desktop::Find(HWND hwnd) {
    auto it = own_.find(hwnd);
    if (it != own_.end()) return &it->second;
    const DeskWindow* w = Foreign(hwnd);
    if (!w) return nullptr;
    // Filled again on each call, so title and parent are those last read. Map nodes do not move,
    // so the pointer holds until a refresh finds the window gone and erases the record.
    WindowRecord& r = otherRecords_[hwnd];
    r.className = w->className;
    r.title = w->title;
    r.parent = w->parent;
    r.proc = nullptr;
    r.visible = false;
    return &r;
}

bool Desktop::Remove(HWND hwnd) {
    // Erased from own_ first; only windows of this process can be removed, and for others the
    // answer is false.
    if (!own_.erase(hwnd)) return false;
    Update([&](Table& t) {
        std::erase_if(t.windows, [&](const DeskWindow& w) { return w.handle == hwnd; });
        return true;
    });
    return true;
}

// Parent 0 collects the top-level windows of all live processes, own ones first. For an own parent
// only own windows are searched, for any other parent only those of other processes.
std::vector<HWND> Desktop::Children(HWND parent) {
    std::vector<HWND> out;
    if (parent == 0 || own_.count(parent))
        for (auto& [h, r] : own_)
            if (r.parent == parent) out.push_back(h);
    if (parent == 0 || !own_.count(parent)) {
        Refresh();
        std::map<uint16_t, bool> alive;
        for (auto& [h, w] : others_) {
            if (w.parent != parent) continue;
            auto it = alive.find(w.slot);
            if (it == alive.end()) it = alive.emplace(w.slot, SlotAlive(w.slot)).first;
            if (it->second) out.push_back(h);
        }
    }
    return out;
}

void Desktop::Changed(HWND hwnd) {
    auto it = own_.find(hwnd);
    if (it == own_.end()) return;
    // Cut to the stored length before comparing. A title of 300 characters is kept as 255 in the
    // table, and the full one would look changed each time and cause a write.
    std::string title = it->second.title.substr(0, kTextMax);
    Update([&](Table& t) {
        for (auto& w : t.windows)
            if (w.handle == hwnd) {
                // An equal title ends without a write, which spares the other processes a new read
                // of the table.
                if (w.title == title) return false;
                w.title = title;
                return true;
            }
        return false;
    });
}

WORD Desktop::TaskOf(HWND hwnd) {
    if (own_.count(hwnd)) return Task();
    const DeskWindow* w = Foreign(hwnd);
    return w ? static_cast<WORD>(kTaskBase + w->slot) : 0;
}

// Returns the same number to each process that registers the name, whatever its case, or 0 on
// failure. Known names are answered from names_ without a lock, as their numbers do not change.
UINT Desktop::Register(const std::string& name) {
    std::string key = ToLower(name).substr(0, kTextMax);
    auto it = names_.find(key);
    if (it != names_.end()) return it->second;
    UINT number = 0;
    Update([&](Table& t) {
        for (auto& n : t.names)
            if (n.name == key) {
                number = n.number;
                return false;
            }
        // The first name gets 0xC000 and the next 0xC001. The list stops at 0x3FFF entries, so the
        // highest number given is 0xFFFE.
        if (t.names.size() >= 0xFFFF - 0xC000) return false;
        number = static_cast<UINT>(0xC000 + t.names.size());
        t.names.push_back(DeskName{number, key});
        return true;
    });
    if (number) names_[key] = number;
    return number;
}

// Looks for a live task of the same module that arrived earlier. With several, the last one in
// table order counts; an instance of 0 is returned as 1, so that "found" is never mistaken for
// "none".
HINSTANCE Desktop::Previous() {
    HINSTANCE prev = 0;
    if (!Lock(LOCK_SH)) return 0;
    Table t;
    Load(t);
    Unlock();
    uint32_t mySeq = 0;
    std::string module;
    for (auto& x : t.tasks)
        if (x.slot == slot_) {
            mySeq = x.seq;
            module = x.module;
        }
    for (auto& x : t.tasks)
        if (x.slot != slot_ && x.seq < mySeq && IEquals(x.module, module) && SlotAlive(x.slot))
            prev = x.inst ? x.inst : 1;
    return prev;
}

void Desktop::Leave() {
    if (left_) return;
    Update([&](Table& t) {
        std::erase_if(t.windows, [&](const DeskWindow& w) { return w.slot == slot_; });
        std::erase_if(t.tasks, [&](const DeskTask& x) { return x.slot == slot_; });
        return true;
    });
    // Set only after the update, because Update refuses once it is set.
    left_ = true;
    ::unlink(SocketPath(slot_).c_str());
}

// --- Delivery --------------------------------------------------------------------------------

void Desktop::OnAccept() {
    // Takes all waiting connections; the listening socket does not block, so accept4 fails when
    // none is left and ends the loop.
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != ::geteuid()) {
            ::close(fd); // another user's process: closed unread
            continue;
        }
        auto c = std::make_shared<Incoming>();
        c->fd = fd;
        incoming_[fd] = c;
        // The watch lives inside the Incoming. A shared pointer in its callback would make the
        // object keep itself alive.
        std::weak_ptr<Incoming> weak = c;
        c->watch.Watch(fd, WATCH_READ, [this, weak](unsigned) {
            if (auto conn = weak.lock()) OnIncoming(conn);
        });
    }
}

void Desktop::CloseIncoming(const std::shared_ptr<Incoming>& c) {
    if (c->closed) return;
    c->closed = true;
    // The watch goes before the descriptor is closed, since the system may give the same number to
    // the next file opened.
    c->watch.Reset();
    ::close(c->fd);
    incoming_.erase(c->fd);
    EnableOrphans();
}

// An enable change another process asked for; the asker's slot travels in the message word.
void Desktop::AnswerEnable(const Frame& f) {
    // The change is made first; what is recorded below is the window's state and change count
    // after it.
    AnswerRemote(f.hwnd, Remote::Enable, 0, f.wParam, 0);
    auto it = own_.find(f.hwnd);
    if (it == own_.end()) return;
    if (it->second.enabled)
        remoteDisabled_.erase(f.hwnd);
    else if (f.wParam == 0)
        remoteDisabled_[f.hwnd] =
            RemoteDisable{static_cast<uint16_t>(f.msg), it->second.enableChanges};
}

// A connection ended, most often with its process: the windows that process disabled last and
// that are still disabled are enabled again. A process's descriptors all close as it ends, so
// its liveness lock is gone at most moments after its connection.
void Desktop::EnableOrphans() {
    // Forgets windows that are gone, enabled, or changed since. If the count was 4 after the
    // remote disable and is 5 now, something else has set the state and the window is left as it
    // is.
    std::erase_if(remoteDisabled_, [&](const auto& kv) {
        auto it = own_.find(kv.first);
        return it == own_.end() || it->second.enabled ||
               it->second.enableChanges != kv.second.changes;
    });
    // Goes through a copy, as entries are erased inside the loop.
    for (auto& [hwnd, d] : std::map<HWND, RemoteDisable>(remoteDisabled_)) {
        bool alive = SlotAlive(d.slot);
        // Waits up to 40 times 5 ms, 200 ms for each window, for the process's lock to go. If the
        // process lives on, the entry stays for the next connection that closes.
        for (int i = 0; alive && i < 40; ++i) {
            timespec pause{0, 5 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
            alive = SlotAlive(d.slot);
        }
        if (alive) continue;
        remoteDisabled_.erase(hwnd);
        EnableWindow(hwnd, TRUE);
    }
}

void Desktop::OnIncoming(const std::shared_ptr<Incoming>& c) {
    while (!c->closed) {
        uint8_t b[64];
        ssize_t n = ::recv(c->fd, b, sizeof b, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n != static_cast<ssize_t>(kFrameSize)) {
            CloseIncoming(c); // end of stream, an error, or a frame of the wrong size
            return;
        }
        // The handler may close this very connection through nested calls, which is why the loop
        // tests closed each time.
        Handle(c->fd, Unpack(b));
    }
}

void Desktop::Handle(int fd, const Frame& f) {
    // A post for a window that no longer exists here is dropped without notice, as the sender does
    // not wait for an answer. The message gets this process's tick count as its time.
    if (f.kind == kPost) {
        if (own_.count(f.hwnd))
            QueueAppend(MSG{f.hwnd, f.msg, f.wParam, f.lParam, GetTickCount(), {}});
    } else if (f.kind == kAsk) {
        LRESULT result = 0;
        if (own_.count(f.hwnd) && f.op == static_cast<uint8_t>(Remote::Enable)) {
            // Read before the change, so the asker learns the former state: 1 if the window was
            // disabled.
            result = IsWindowEnabled(f.hwnd) ? 0 : 1;
            AnswerEnable(f);
        } else if (own_.count(f.hwnd) && f.op <= static_cast<uint8_t>(Remote::SetClassWord)) {
            result = AnswerRemote(f.hwnd, static_cast<Remote>(f.op), f.msg, f.wParam, f.lParam);
        }
        // Sent even when the window is unknown or the operation is out of range, with result 0, so
        // that the asker need not wait for its timeout.
        Frame reply;
        reply.kind = kReply;
        reply.seq = f.seq;
        reply.lParam = result;
        SendFrame(fd, reply, HostMs() + 1000);
    } else if (f.kind == kReply) {
        if (pending_.count(f.seq)) replies_[f.seq] = f.lParam;
    }
}

int Desktop::Connection(uint16_t slot) {
    auto it = outgoing_.find(slot);
    if (it != outgoing_.end()) return it->second;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = SocketPath(slot);
    // The address was zeroed and its last byte is left out of the copy, so the path stays
    // terminated.
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    outgoing_[slot] = fd;
    return fd;
}

void Desktop::Drop(uint16_t slot) {
    auto it = outgoing_.find(slot);
    if (it == outgoing_.end()) return;
    ::close(it->second);
    outgoing_.erase(it);
}

// A SOCK_SEQPACKET send takes the whole frame or nothing, so there is no remainder to continue
// with. A full queue is retried until the deadline, in waits of at most 100 ms. MSG_NOSIGNAL turns
// a vanished receiver into an error instead of a SIGPIPE.
bool Desktop::SendFrame(int fd, const Frame& f, uint64_t deadline) {
    uint8_t b[kFrameSize];
    Pack(f, b);
    for (;;) {
        ssize_t n = ::send(fd, b, sizeof b, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(sizeof b)) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        uint64_t now = HostMs();
        if (now >= deadline) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 100)));
    }
}

bool Desktop::Post(const MSG& msg) {
    if (own_.count(msg.hwnd)) return QueueAppend(msg);
    const DeskWindow* w = Foreign(msg.hwnd, false);
    if (!w) return false;
    Frame f;
    f.kind = kPost;
    f.hwnd = msg.hwnd;
    f.msg = msg.message;
    f.wParam = msg.wParam;
    f.lParam = msg.lParam;
    // The deadline is now, so a full queue fails at once and posting does not wait for a slow
    // receiver.
    return Deliver(w->slot, f, HostMs()) >= 0;
}

int Desktop::Deliver(uint16_t slot, const Frame& f, uint64_t deadline) {
    // A kept connection may lead to an earlier holder of the slot: one fresh try then.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Noted before Connection, which adds the slot to outgoing_. Only a connection that
        // existed before is worth a second try; a fresh one that fails is final.
        bool kept = outgoing_.count(slot) != 0;
        int fd = Connection(slot);
        if (fd < 0) return -1;
        if (SendFrame(fd, f, deadline)) return fd;
        bool full = errno == EAGAIN || errno == EWOULDBLOCK;
        if (full) return -1; // the receiver's queue is full
        Drop(slot);
        if (!kept) return -1;
    }
    return -1;
}

// Reads replies of this process's requests until the one of seq or nothing more is there;
// false when the connection has ended.
bool Desktop::ReadReplies(int fd, uint32_t seq) {
    // Also stores replies to other pending requests. A nested Ask may share this connection and
    // read the outer one's answer, which the outer loop then finds in replies_.
    while (!replies_.count(seq)) {
        uint8_t b[64];
        ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n != static_cast<ssize_t>(kFrameSize)) return false;
        Frame f = Unpack(b);
        if (f.kind == kReply && pending_.count(f.seq)) replies_[f.seq] = f.lParam;
    }
    return true;
}

// Milliseconds. Text that is no number, zero and negative values give 5000; "250" gives 250. Ask
// reads it once, so later changes of the setting have no effect.
DWORD SendTimeout() {
    std::string t = GetSetting(Setting::SendTimeout);
    long v = std::strtol(t.c_str(), nullptr, 10);
    return v > 0 ? static_cast<DWORD>(v) : 5000;
}

// Returns 0 when the window is unknown, delivery fails or time runs out, which a caller cannot
// tell from an answer of 0.
LRESULT Desktop::Ask(HWND hwnd, Remote op, UINT msg, WPARAM wParam, LPARAM lParam) {
    const DeskWindow* w = Foreign(hwnd, false);
    if (!w) return 0;
    // Copied out because requests served while waiting may refresh others_ and end the life of w.
    uint16_t slot = w->slot;
    static const DWORD timeout = SendTimeout();
    uint64_t deadline = HostMs() + timeout;
    Frame f;
    f.kind = kAsk;
    f.op = static_cast<uint8_t>(op);
    f.hwnd = hwnd;
    f.msg = op == Remote::Enable ? slot_ : msg;
    f.wParam = wParam;
    f.lParam = lParam;
    f.seq = nextSeq_++;
    // The counter skips 0 when it wraps, as 0 is the number in frames that expect no reply.
    if (nextSeq_ == 0) nextSeq_ = 1;
    uint32_t seq = f.seq;
    pending_.insert(seq);
    // Clears the request's entries on each way out, so a late reply finds nothing pending and is
    // dropped.
    struct Done {
        Desktop* d;
        uint32_t seq;
        ~Done() {
            d->pending_.erase(seq);
            d->replies_.erase(seq);
        }
    } done{this, seq};
    int fd = Deliver(slot, f, deadline);
    if (fd < 0) return 0;
    // Wait for the answer; meanwhile answer what others send to this process's windows.
    for (;;) {
        if (auto r = replies_.find(seq); r != replies_.end()) return r->second;
        uint64_t now = HostMs();
        if (now >= deadline) return 0;
        std::vector<pollfd> fds;
        fds.push_back({fd, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        std::vector<std::shared_ptr<Incoming>> conns;
        for (auto& [cfd, c] : incoming_) {
            fds.push_back({cfd, POLLIN, 0});
            // Holds a reference to each connection, so one that is closed while another is served
            // remains a valid object, and fds[i + 2] keeps matching conns[i].
            conns.push_back(c);
        }
        int n = ::poll(fds.data(), fds.size(),
                       static_cast<int>(std::min<uint64_t>(deadline - now, 1000)));
        // Nothing ready, or the wait was interrupted: the loop start checks the deadline again.
        if (n <= 0) continue;
        if (fds[0].revents) {
            if (!ReadReplies(fd, seq)) {
                Drop(slot);
                auto r = replies_.find(seq);
                return r != replies_.end() ? r->second : 0;
            }
        }
        if (fds[1].revents) OnAccept();
        for (size_t i = 0; i < conns.size(); ++i)
            if (fds[i + 2].revents) OnIncoming(conns[i]);
    }
}

Desktop*& TheDesktop() {
    static Desktop* d = nullptr;
    return d;
}

struct State {
    bool tried = false;
    std::string error;
};

State& S() {
    static State s;
    return s;
}

// Makes one attempt per process. A refused desktop stays refused, and later calls return null.
Desktop* Joined() {
    State& s = S();
    if (!s.tried) {
        s.tried = true;
        auto* d = new Desktop; // lives as long as the process: windows may outlive statics
        if (d->Join()) {
            TheDesktop() = d;
            // Registered only after a successful join, with the pointer already set, as the
            // handler reads it from there.
            std::atexit([] { TheDesktop()->Leave(); });
        } else {
            s.error = d->Error();
            OutputDebugString(("desktop refused: " + s.error + "\r\n").c_str());
            delete d;
        }
    }
    return TheDesktop();
}

} // namespace

WindowTable* DesktopWindows() {
    return Joined();
}

// Null means that the desktop was joined. The text belongs to the static state, so the caller must
// not free it.
const char* DesktopError() {
    Joined();
    return S().error.empty() ? nullptr : S().error.c_str();
}

UINT DesktopRegisterMessage(const std::string& name) {
    Desktop* d = Joined();
    return d ? d->Register(name) : 0;
}

WORD DesktopTask() {
    Desktop* d = Joined();
    return d ? d->Task() : static_cast<WORD>(kTaskBase + kSlots);
}

HINSTANCE DesktopPreviousInstance() {
    Desktop* d = Joined();
    return d ? d->Previous() : 0;
}

} // namespace win16
