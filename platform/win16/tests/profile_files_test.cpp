// Profile files shared by several programs: links, permissions, the per-file lock, files left by
// killed writers, the read cache against other processes, many writers at once.
#include "profile_engine.h"
#include "profile_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "win16/kernel.h"

namespace fs = std::filesystem;
namespace profile = win16::profile;
using Clock = std::chrono::steady_clock;

namespace {

using ProfileFiles = ProfileFixture;

// Checks how profile writes treat the file system around them and the other processes that use the
// same file. Tests set up links, modes, owners or a held lock, write through WriteString, and then
// compare contents, inode, permissions and directory listing with the state before. Other programs
// are played by forked children, which must leave through _exit or be killed so that they never
// run on into the parent's test. The last test goes through the Win16 functions with a DOS path
// instead of calling the engine directly.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A child that was ended by a signal, or that could not be waited for, counts as failed too.
bool ExitedZero(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

TEST_F(ProfileFiles, WritesThroughLinksReplaceTheFileTheyName) {
    const std::string real = dir_ + "/real";
    fs::create_directory(real);
    const std::string target = real + "/target.ini";
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link -> what it holds
        bool target;                                            // target.ini exists
        const char* reason;                                     // null: the write goes through
    };
    // A relative link is resolved from the directory that holds it: vl1.ini leads to second, and
    // that to real/target.ini. A link that ends nowhere is refused and its target is not created.
    const Row rows[] = {
        {"link to a file in another directory", {{path_, target}}, true, nullptr},
        {"chain of relative links",
         {{path_, "second"}, {dir_ + "/second", "real/target.ini"}},
         true,
         nullptr},
        {"link to a missing file", {{path_, "real/target.ini"}}, false, "symbolic link"},
        {"link to itself", {{path_, "vl1.ini"}}, false, "symbolic link"},
        {"link to a directory", {{path_, "real"}}, false, "not a regular file"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Removes the link itself and not what it points to. Leftovers of the previous row must go
        // first, because create_symlink throws if the name is taken.
        fs::remove(path_);
        fs::remove(dir_ + "/second");
        fs::remove(target);
        if (r.target) {
            Put("[S]\r\nk=1\r\n", target);
            // The mode is checked again after the write, since the file that replaces the target
            // has to take it over.
            ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        }
        for (const auto& [link, to] : r.links)
            fs::create_symlink(to, link);
        const std::set<std::string> before = Listing();

        bool ok = profile::WriteString(path_, "S", "k", "2");
        EXPECT_EQ(ok, r.reason == nullptr) << profile::LastWriteError();
        // Replacing the file under the name path_ would turn the link into an ordinary file and
        // leave the target with its old contents.
        EXPECT_TRUE(fs::is_symlink(path_));
        EXPECT_EQ(fs::read_symlink(path_), r.links.front().second);
        EXPECT_EQ(Listing(), before);
        // The target's directory is where a temporary copy could be left behind, so it is listed
        // as well.
        EXPECT_EQ(Listing(real),
                  r.target ? std::set<std::string>{"target.ini"} : std::set<std::string>{});
        if (r.reason) {
            EXPECT_TRUE(Contains(profile::LastWriteError(), r.reason)) << profile::LastWriteError();
            continue;
        }
        EXPECT_EQ(Bytes(target), "[S]\r\nk=2\r\n");
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
        EXPECT_EQ(profile::GetInt(path_, "S", "k", 0), 2);
    }
}

TEST_F(ProfileFiles, FilesThatMayNotBeReplacedAreRefused) {
    const bool root = geteuid() == 0;
    const uid_t other = 4242;
    struct Row {
        const char* name;
        mode_t mode;
        bool otherOwner; // needs the superuser to set up
        bool linked;     // a second hard link
        const char* reason;
    };
    // With mode 0466 the owner may not write although everybody else may, and the owner's bits
    // decide. The superuser passes the system's own permission checks, so under that user the
    // refusals have to come from the file's mode and owner. Two hard links are refused because a
    // replacement would separate the names: one would show the new contents and the other the old.
    const Row rows[] = {
        {"read-only file", 0444, false, false, "read-only"},
        {"read-only for its owner", 0466, false, false, "read-only"},
        {"another owner's file without write permission", 0644, true, false, "another user"},
        {"file with two hard links", 0644, false, true, "2 hard links"},
        {"another owner's file writable by all", 0666, true, false, nullptr},
        {"own file of an unusual mode", 0604, false, false, nullptr},
    };
    const std::string before = "[S]\r\nk=1\r\n";
    const std::string link = dir_ + "/link.ini";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.otherOwner && !root) continue; // cannot give a file away
        // A fresh file for each row: the previous one may be read-only or belong to another user.
        fs::remove(path_);
        fs::remove(link);
        Put(before);
        ASSERT_EQ(chmod(path_.c_str(), r.mode), 0);
        if (r.otherOwner) {
            ASSERT_EQ(chown(path_.c_str(), other, other), 0);
        }
        if (r.linked) fs::create_hard_link(path_, link);
        struct stat st0 {};
        ASSERT_EQ(stat(path_.c_str(), &st0), 0);

        bool ok = profile::WriteString(path_, "S", "k", "2");
        EXPECT_EQ(ok, r.reason == nullptr) << profile::LastWriteError();
        struct stat st1 {};
        ASSERT_EQ(stat(path_.c_str(), &st1), 0);
        // Mode, owner and group must survive in both cases, whether the file was left alone or
        // replaced by a new one.
        EXPECT_EQ(st1.st_mode, st0.st_mode);
        EXPECT_EQ(st1.st_uid, st0.st_uid);
        EXPECT_EQ(st1.st_gid, st0.st_gid);
        std::set<std::string> files{"vl1.ini"};
        if (r.linked) files.insert("link.ini");
        EXPECT_EQ(Listing(), files);
        if (r.reason) {
            EXPECT_TRUE(Contains(profile::LastWriteError(), r.reason)) << profile::LastWriteError();
            // A refusal must come before the file is replaced, so even the inode stays the same.
            EXPECT_EQ(st1.st_ino, st0.st_ino);
            EXPECT_EQ(Bytes(), before);
            if (r.linked) {
                EXPECT_EQ(Bytes(link), before);
            }
        } else {
            EXPECT_EQ(Bytes(), "[S]\r\nk=2\r\n");
        }
    }
}

TEST_F(ProfileFiles, LockIsPerFileAndAStoppedWriterMakesOthersFailInTime) {
    const std::string before = "[S]\r\nk=1\r\n";
    Put(before);
    const std::string other = dir_ + "/other.ini";
    Put(before, other);
    // The child sends one byte through the pipe once it holds the lock; without it the parent
    // could write before the lock is taken.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // A writer of vl1.ini stopped while it holds the file's lock.
        int fd = open(path_.c_str(), O_RDONLY);
        // A stopped process keeps its flock, so from here on the lock stays taken until the child
        // is killed.
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        raise(SIGSTOP);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);

    // The wait is given in milliseconds, so a write to the locked file should give up after about
    // 2 seconds.
    profile::SetLockWait(2000);
    Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(profile::WriteString(other, "S", "k", "2")) << profile::LastWriteError();
    EXPECT_LT(Seconds(t0), 1.5); // did not wait for the lock of vl1.ini

    t0 = Clock::now();
    EXPECT_FALSE(profile::WriteString(path_, "S", "k", "2"));
    double waited = Seconds(t0);
    // The lower bound allows a little for timer rounding, and the upper one is wide for a busy
    // machine.
    EXPECT_GE(waited, 1.95);
    EXPECT_LT(waited, 10.0);
    EXPECT_TRUE(Contains(profile::LastWriteError(), "another program is writing it"))
        << profile::LastWriteError();
    EXPECT_EQ(Bytes(), before);

    // SIGKILL ends a stopped process too, and the system drops the lock when it closes the
    // descriptor. After waitpid that has happened, so the next write must succeed.
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(profile::WriteString(path_, "S", "k", "2")) << profile::LastWriteError();
    EXPECT_EQ(Bytes(), "[S]\r\nk=2\r\n");
}

TEST_F(ProfileFiles, LaterWriterRemovesWhatKilledWritersLeft) {
    // A file big enough that most of a write is spent on its temporary copy.
    std::string big = "[S]\r\n";
    for (int i = 0; i < 30000; ++i)
        big += "Key" + std::to_string(i) + "=value of key " + std::to_string(i) + "\r\n";
    Put(big);
    // Looks like a temporary copy that belongs to other.ini; cleaning up after vl1.ini must not
    // touch it.
    const std::string stranger = "." + std::string("other.ini") + ".1.2.tmp";
    Put("not ours", dir_ + "/" + stranger);

    // Each writer is killed as soon as a file besides the two appears: its temporary copy.
    int killed = 0, leftovers = 0;
    for (int attempt = 0; attempt < 20 && leftovers < 3; ++attempt) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Has no exit of its own: the child writes until it is killed.
            for (int i = 0;; ++i)
                profile::WriteString(path_, "S", "Counter", std::to_string(i).c_str());
        }
        Clock::time_point t0 = Clock::now();
        while (Listing().size() <= 2 && Seconds(t0) < 10)
            usleep(100);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ++killed;
        // The write may finish before the signal arrives, and then nothing is left behind. That is
        // why there are up to 20 attempts for three leftovers.
        if (Listing().size() > 2) ++leftovers;
    }
    ASSERT_GT(leftovers, 0) << "no writer was killed while writing in " << killed << " tries";
    // Whatever was cut off, the file is whole.
    EXPECT_EQ(profile::GetString(path_, "S", "Key29999", "", std::vector<char>(64).data(), 64),
              static_cast<int>(std::string("value of key 29999").size()));

    // One ordinary write has to clear away what the killed writers left for this file.
    ASSERT_TRUE(profile::WriteString(path_, "S", "Counter", "done")) << profile::LastWriteError();
    EXPECT_EQ(Listing(), (std::set<std::string>{"vl1.ini", stranger}));
}

TEST_F(ProfileFiles, ReadsNeverGoStaleWhenOthersRewrite) {
    Put("[S]\r\nk=0\r\n");
    // Same-size rewrites by another process, as fast as they come: size and time stay alike.
    for (int i = 1; i <= 200; ++i) {
        // This read comes before the rewrite so that the old contents are cached; only then can
        // the read after it catch a stale answer.
        ASSERT_EQ(profile::GetInt(path_, "S", "k", -1), (i - 1) % 10);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(profile::WriteString(path_, "S", "k", std::to_string(i % 10).c_str()) ? 0 : 1);
        // Waiting for the child puts its write safely before the next read. The value i % 10 is
        // one digit, so the size never changes: round 9 writes 9 and round 10 writes 0.
        ASSERT_TRUE(ExitedZero(pid));
        ASSERT_EQ(profile::GetInt(path_, "S", "k", -1), i % 10) << "after rewrite " << i;
    }
    // Another program rewriting the file in place, and removing it.
    Put("[S]\r\nk=42\r\n");
    EXPECT_EQ(profile::GetInt(path_, "S", "k", -1), 42);
    fs::remove(path_);
    // With the file gone the default must come back, not the cached 42; -1 reads as 0xFFFF.
    EXPECT_EQ(profile::GetInt(path_, "S", "k", -1), 0xFFFF);
}

// Eight processes writing 500 keys each into one file, in one section or one section each.
struct Writers {
    static constexpr int kWriters = 8, kKeys = 500;
    Writers(std::string p, bool one) : path(std::move(p)), oneSection(one) {}

    std::string path;
    bool oneSection;
    std::vector<pid_t> kids;
    double seconds = 0; // until the last of them ended
    // Turns false when a fork fails or a child does not exit with 0.
    bool ok = true;

    std::string Section(int id) const { return oneSection ? "S" : "S" + std::to_string(id); }
    static std::string Key(int id, int i) {
        return "W" + std::to_string(id) + "_" + std::to_string(i);
    }

    // Returns without waiting: the caller has to reap the processes in kids. If a fork fails,
    // those already started stay in the list and still have to be reaped.
    void Start() {
        for (int id = 0; id < kWriters; ++id) {
            pid_t pid = fork();
            if (pid < 0) {
                ok = false;
                return;
            }
            if (pid == 0) {
                for (int i = 0; i < kKeys; ++i) {
                    if (!profile::WriteString(path, Section(id).c_str(), Key(id, i).c_str(),
                                              std::to_string(i).c_str())) {
                        // The child cannot report through the test framework of the parent, so it
                        // prints the reason itself.
                        std::fprintf(stderr, "%s\n", profile::LastWriteError());
                        _exit(1);
                    }
                }
                _exit(0);
            }
            kids.push_back(pid);
        }
    }

    // Call it only after the writers have ended. A lost key reads as 65535, which is above the
    // largest value written, 499.
    void Check() const {
        for (int id = 0; id < kWriters; ++id)
            for (int i = 0; i < kKeys; ++i)
                ASSERT_EQ(profile::GetInt(path, Section(id).c_str(), Key(id, i).c_str(), -1), i)
                    << path << " " << Key(id, i);
    }
};

TEST_F(ProfileFiles, EightWritersOfOneSectionLoseNothingAndKeepPace) {
    // Both sets run at the same time, so that the load of the machine weighs on both alike.
    Writers apart(dir_ + "/separate.ini", false), together(dir_ + "/shared.ini", true);
    Clock::time_point t0 = Clock::now();
    // Neither file exists yet, so the first writers also compete to create it.
    apart.Start();
    together.Start();
    size_t left = apart.kids.size() + together.kids.size();
    for (; left > 0; --left) {
        int status = 0;
        // Writers of both sets end in any order, so this waits for whichever comes next. Waiting
        // for one set after the other would give the second a wrong end time.
        pid_t pid = wait(&status);
        ASSERT_GT(pid, 0);
        for (Writers* w : {&apart, &together}) {
            auto it = std::find(w->kids.begin(), w->kids.end(), pid);
            if (it == w->kids.end()) continue;
            w->kids.erase(it);
            w->ok = w->ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (w->kids.empty()) w->seconds = Seconds(t0);
        }
    }
    ASSERT_TRUE(apart.ok);
    ASSERT_TRUE(together.ok);
    apart.Check();
    together.Check();
    RecordProperty("seconds", std::to_string(apart.seconds) + " apart, " +
                                  std::to_string(together.seconds) + " together");
    // Both sets make 8 * 500 = 4000 writes to one file. They differ in the size of the sections,
    // 4000 keys in one against 500 in each of eight, so the ratio shows what a large section
    // costs.
    EXPECT_LT(together.seconds, 2.0 * apart.seconds)
        << together.seconds << " s in one section, " << apart.seconds << " s in separate sections";
    EXPECT_EQ(Listing(), (std::set<std::string>{"separate.ini", "shared.ini"}));
}

TEST_F(ProfileFiles, FunctionsResolveNamesAfreshWhenTheFileMoves) {
    // The DOS name stays the same throughout, while the file on disk is first vl1.ini and then
    // Vl1.Ini.
    const std::string dos = tmp_.Dos("VL1.INI");
    Put("[S]\r\nk=1\r\n");
    EXPECT_EQ(GetPrivateProfileInt("S", "k", -1, dos.c_str()), 1u);
    fs::remove(path_);
    Put("[S]\r\nk=2\r\n", dir_ + "/Vl1.Ini");
    // A remembered path would still lead to the removed vl1.ini and give the default; the name has
    // to be matched again, without regard to case.
    EXPECT_EQ(GetPrivateProfileInt("S", "k", -1, dos.c_str()), 2u);

    ASSERT_EQ(chmod((dir_ + "/Vl1.Ini").c_str(), 0444), 0);
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "3", dos.c_str()));
    EXPECT_TRUE(Contains(GetProfileWriteError(), "read-only")) << GetProfileWriteError();
    char buf[8];
    // The refused write must not disturb reading: the old value 2 is still there.
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", buf, sizeof buf, dos.c_str()), 1);
    EXPECT_STREQ(buf, "2");
}

} // namespace
