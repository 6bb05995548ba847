// Profile engine: reads, key lists, byte-exact rewrites, refusals, concurrent writers.
#include "profile_engine.h"
#include "profile_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace profile = win16::profile;

namespace {

using ProfileEngine = ProfileFixture;

// Each test writes a profile file byte for byte, calls the engine on its path, and compares the
// returned text and numbers or the bytes left on disk. Put, Get, List, Bytes and Listing come from
// the fixture and work on path_ within dir_, where the profile must be the one file left after a
// write. Later tests fork children, to fail a write under a file size limit and to let writers and
// a reader compete for one file.
TEST_F(ProfileEngine, ReadsStringsAndIntegers) {
    Put("; settings\r\n"
        "[S]\r\n"
        "Neg=-1\r\n"
        "Big=65535\r\n"
        "Wrap=40000\r\n"
        "Max=32767\r\n"
        "Empty=\r\n"
        "Init=ATS0=0Q0V1&C1&D2&Q0&K4\r\n"
        "  Spaced  =  a b ; not a comment  \r\n"
        "Tab=\t7x\t\r\n"
        "Plus=+12\r\n"
        "Low=-32768\r\n"
        "Huge=70000\r\n"
        "Dup=first\r\n"
        "dup=second\r\n"
        ";Hidden=1\r\n"
        "NoEquals\r\n"
        "[comm]\r\n"
        "Com=2\r\n"
        "[ COMM ]\r\n"
        "Com=9\r\n"
        "Other=1\r\n"
        "[s]\r\n"
        "Later=1\n");
    struct Row {
        const char* section;
        const char* key;
        const char* text; // "dflt" when not found
        int value;        // 77 when not found
    };
    // Integers are read from the start of the text and cut to 16 bits without sign: -1 gives 65535
    // and 70000 gives 4464. Text that does not start with a number gives 0, and so does an empty
    // value. The default 77 appears only when the key is not found, as with commented lines and
    // lines without "=".
    const Row rows[] = {
        {"S", "Neg", "-1", 65535},
        {"S", "Big", "65535", 65535},
        {"S", "Wrap", "40000", 40000},
        {"S", "Max", "32767", 32767},
        {"S", "Empty", "", 0},
        {"S", "Init", "ATS0=0Q0V1&C1&D2&Q0&K4", 0},
        {"s", " SPACED ", "a b ; not a comment", 0},
        {"S", "Tab", "7x", 7},
        {"S", "Plus", "+12", 12},
        {"S", "Low", "-32768", 32768},
        {"S", "Huge", "70000", 70000 - 65536},
        {"S", "DUP", "first", 0},
        {"S", "Hidden", "dflt", 77},
        {"S", "NoEquals", "dflt", 77},
        {"S", "Later", "dflt", 77}, // only the first [S] is read
        {" COMM ", "com", "2", 2},
        {"Comm", "Other", "dflt", 77},
        {"Missing", "Neg", "dflt", 77},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.section) + "/" + r.key);
        auto [n, text] = Get(r.section, r.key, "dflt", 256);
        EXPECT_EQ(text, r.text);
        EXPECT_EQ(n, static_cast<int>(text.size()));
        EXPECT_EQ(profile::GetInt(path_, r.section, r.key, 77), r.value);
    }
    // A caller that wants a signed value casts the result: 40000 - 65536 is -25536.
    EXPECT_EQ(static_cast<int16_t>(profile::GetInt(path_, "S", "Wrap", 0)), -25536);
    // The default is cut to 16 bits like a stored value.
    EXPECT_EQ(profile::GetInt(path_, "S", "Missing", -1), 65535);
    // A null default counts as an empty string.
    EXPECT_EQ(Get("S", "Missing", nullptr, 16), std::make_pair(0, std::string()));

    // Bytes after a NUL are not part of a C string: the count is the string's length.
    Put(std::string("[S]\r\nNul=ab\0cd\r\nK\0ey=1\r\n[T\0x]\r\nk=2\r\n", 36));
    // The length 36 is passed to std::string above because the text holds NULs, at which a plain
    // literal would end.
    EXPECT_EQ(Get("S", "Nul", "", 16), std::make_pair(2, std::string("ab")));
    int count = 0;
    // A name also ends at its NUL: the key K\0ey is listed as K, and the section [T\0x] is found
    // as T.
    EXPECT_EQ(List("S", 64, &count), (std::vector<std::string>{"Nul", "K"}));
    EXPECT_EQ(List(nullptr, 64, &count), (std::vector<std::string>{"S", "T"}));
    EXPECT_EQ(profile::GetInt(path_, "T", "k", 0), 2);

    // Reading an absent file returns the defaults and must not create it.
    path_ = dir_ + "/absent.ini";
    EXPECT_EQ(Get("S", "Neg", "dflt", 16), std::make_pair(4, std::string("dflt")));
    EXPECT_EQ(profile::GetInt(path_, "S", "Neg", 5), 5);
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ProfileEngine, CutsValuesAndDefaultsToTheBuffer) {
    const std::string value(40, 'v');
    Put("[S]\r\nLong=" + value + "\r\n");
    struct Row {
        const char* key;
        const char* def;
        int size;
        std::string expected;
    };
    // The size includes the closing NUL, so 41 is the smallest buffer that holds all 40 characters
    // and 32 keeps 31. Size 1 has room for the NUL alone and gives a count of 0. Defaults are cut
    // in the same way.
    const Row rows[] = {
        {"Long", "", 32, value.substr(0, 31)},
        {"Long", "", 41, value},
        {"Long", "", 2, "v"},
        {"Long", "", 1, ""},
        {"Missing", "default", 4, "def"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " size " + std::to_string(r.size));
        auto [n, text] = Get("S", r.key, r.def, r.size);
        EXPECT_EQ(text, r.expected);
        EXPECT_EQ(n, static_cast<int>(r.expected.size()));
    }
}

TEST_F(ProfileEngine, ListsKeysInFileOrderAndCutsWithSizeMinusTwo) {
    // 150 keys in an order that is not sorted, with lines between them that are not keys.
    std::vector<std::string> keys;
    std::string file = "[Other]\r\nx=1\r\n[Big]\r\n";
    for (int i = 0; i < 150; ++i) {
        // 61 and 150 share no factor, so the numbers run 0, 61, 122, 33 and so on, and hit each of
        // 0 to 149 once. An engine that sorted its list would fail the comparison.
        keys.push_back("LongKeyName_" + std::to_string((i * 61) % 150));
        file += keys.back() + "=" + std::to_string(i) + "\r\n";
        if (i % 50 == 0) file += "; comment\r\n\r\nnot a key\r\n";
    }
    // Neither addition may show up in the list: the first repeats a key in another case, and the
    // second [big] lies behind the section that is read.
    file += "longkeyname_0=duplicate\r\n[Empty]\r\n[big]\r\nHidden=1\r\n";
    Put(file);

    std::string full;
    // The expected raw list: each name followed by its own NUL. The extra NUL that ends the whole
    // list is not counted.
    for (const std::string& k : keys)
        full += k + '\0';

    int count = 0;
    EXPECT_EQ(List("BIG", 8192, &count), keys);
    EXPECT_EQ(count, static_cast<int>(full.size()));

    std::vector<char> small(100, '#');
    // A cut list returns size minus 2 and ends in two NULs, so a caller walking the names still
    // finds the end. The cut may fall inside a name.
    ASSERT_EQ(profile::GetString(path_, "Big", nullptr, nullptr, small.data(), 100), 98);
    EXPECT_EQ(std::string(small.data(), 98), full.substr(0, 98));
    EXPECT_EQ(small[98], '\0');
    EXPECT_EQ(small[99], '\0');

    // The growth that callers use: retry with a larger buffer while the list was cut.
    int attempts = 0;
    std::vector<std::string> grown;
    for (int cap = 1024;; cap += 1024) {
        ++attempts;
        grown = List("Big", cap, &count);
        // A count of cap - 2 is the mark of a cut list, so only a smaller count proves it
        // complete.
        if (count < cap - 2) break;
    }
    EXPECT_EQ(grown, keys);
    // The list is 2290 bytes: 150 names of 12 letters and a NUL, plus 340 digits. Buffers of 1024
    // and 2048 are too small and 3072 is enough, so three attempts, the same as 2290 / 1024 + 1.
    EXPECT_EQ(attempts, static_cast<int>(full.size()) / 1024 + 1);
    EXPECT_GE(attempts, 3);

    EXPECT_TRUE(List("Empty", 64, &count).empty());
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(List("Missing", 64, &count).empty());
    EXPECT_EQ(count, 0);
    // A null section lists the section names. The later [big] repeats Big and is left out.
    EXPECT_EQ(List(nullptr, 64, &count), (std::vector<std::string>{"Other", "Big", "Empty"}));
}

TEST_F(ProfileEngine, WritesKeepEveryOtherByte) {
    struct Row {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after; // equal to before: the file is not rewritten at all
    };
    // Holds a byte outside ASCII, a trailing tab, spaces around "=" and text after a value, to
    // show that untouched lines are copied and not reformatted. It ends with a blank line, so a
    // section appended after it needs no separator.
    const std::string other = "; top \xE9\t\r\n[Other]\r\nk = v ; kept\r\n\r\n";
    // New lines take the line ending the file already uses, and a last line without an ending is
    // completed before anything is added. An appended section gets a blank line before it unless
    // one is there. A replaced key takes the caller's spelling. Replacing touches only the first
    // of several equal keys, but deleting removes the later duplicates too, since otherwise the
    // next one would come into effect.
    const Row rows[] = {
        {"replace in place, caller's spelling", other + "[Comm]\r\ncom = 1 ; x\r\nBaud=2400\r\n",
         " COMM ", "Com", "2", other + "[Comm]\r\nCom=2\r\nBaud=2400\r\n"},
        {"first of two keys", "[A]\r\nx=1\r\nX=2\r\n", "a", "x", "3", "[A]\r\nx=3\r\nX=2\r\n"},
        {"value with = and ;", "[A]\r\nx=1\r\n", "A", "x", "a=b;c", "[A]\r\nx=a=b;c\r\n"},
        {"empty value", "[A]\r\nx=1\r\n", "A", "x", "", "[A]\r\nx=\r\n"},
        {"same line", "[A]\r\nX=1\r\n", "A", "X", "1", "[A]\r\nX=1\r\n"},
        {"add key before the next section's comment",
         "[A]\r\nx=1\r\n\r\n; about B\r\n[B]\r\ny=2\r\n", "A", "z", "3",
         "[A]\r\nx=1\r\nz=3\r\n\r\n; about B\r\n[B]\r\ny=2\r\n"},
        {"add key, LF file without final newline", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
        {"add key to a section without keys", "[A]\r\n; note\r\n[B]\r\n", "A", "k", "v",
         "[A]\r\nk=v\r\n; note\r\n[B]\r\n"},
        {"key before any section is not the section's", "x=1\r\n[A]\r\n", "A", "x", "2",
         "x=1\r\n[A]\r\nx=2\r\n"},
        {"append section", other, "New", "k", "v", other + "[New]\r\nk=v\r\n"},
        {"append section after a non-blank line", "[A]\r\nx=1\r\n", "B", "k", "v",
         "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
        {"append section, LF file without final newline", "[A]\nx=1", "B", "k", "v",
         "[A]\nx=1\n\n[B]\nk=v\n"},
        {"delete key", "[A]\r\nx=1\r\ny=2\r\n; end\r\n", "A", "X", nullptr,
         "[A]\r\ny=2\r\n; end\r\n"},
        {"delete last key without final newline", "[A]\r\ny=2\r\nx=1", "A", "x", nullptr,
         "[A]\r\ny=2\r\n"},
        {"delete missing key", other, "Other", "nope", nullptr, other},
        {"delete key of missing section", other, "Nope", "k", nullptr, other},
        {"delete section", other + "[A]\r\nx=1\r\n; a\r\n\r\n[B]\r\ny=2\r\n", "a", nullptr,
         "ignored", other + "[B]\r\ny=2\r\n"},
        {"delete last section", other + "[A]\r\nx=1\r\n", "A", nullptr, nullptr, other},
        {"delete missing section", other, "Nope", nullptr, nullptr, other},
        {"add key after a final lone CR", "[A]\r\nx=y\r", "A", "z", "1", "[A]\r\nx=y\r\nz=1\r\n"},
        {"append section after a final lone CR", "[A]\r\nx=y\r", "B", "k", "v",
         "[A]\r\nx=y\r\n\r\n[B]\r\nk=v\r\n"},
        {"add key after a final CR CR, LF file", "[A]\nx=y\r\r", "A", "z", "1",
         "[A]\nx=y\r\r\nz=1\n"},
        {"append section after a final CR CR, LF file", "[A]\nx=y\r\r", "B", "k", "v",
         "[A]\nx=y\r\r\n\n[B]\nk=v\n"},
        {"replace the value of a final line with a lone CR", "[A]\r\nx=y\r", "A", "x", "zz",
         "[A]\r\nx=zz\r"},
        {"delete key and its later duplicates", "[A]\r\nx=1\r\ny=2\r\n X =3\r\n[B]\r\nx=4\r\n", "A",
         "x", nullptr, "[A]\r\ny=2\r\n[B]\r\nx=4\r\n"},
        {"delete section and its later duplicates",
         "[A]\r\nx=1\r\n[B]\r\ny=2\r\n[ a ]\r\nx=3\r\n[C]\r\n", "A", nullptr, nullptr,
         "[B]\r\ny=2\r\n[C]\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Put(r.before);
        // The inode is noted before the write, to tell afterwards whether the file was replaced.
        struct stat st0 {};
        ASSERT_EQ(stat(path_.c_str(), &st0), 0);
        // Deleting something that is not there counts as success as well.
        ASSERT_TRUE(profile::WriteString(path_, r.section, r.key, r.value))
            << profile::LastWriteError();
        EXPECT_STREQ(profile::LastWriteError(), "");
        EXPECT_EQ(Bytes(), r.after);
        struct stat st1 {};
        ASSERT_EQ(stat(path_.c_str(), &st1), 0);
        // When nothing changes, the file must be left alone. Equal bytes would not show that, but
        // a file replaced by a new one would have another inode.
        if (r.after == r.before) {
            EXPECT_EQ(st1.st_ino, st0.st_ino) << "rewritten";
        }
        // Looks at the whole directory, so a temporary or lock file left beside the profile fails
        // the row.
        EXPECT_EQ(Listing(), std::set<std::string>{"vl1.ini"});
    }
}

TEST_F(ProfileEngine, CreatesOnlyTheFileWhenWriting) {
    // Deleting a key or a section from a file that does not exist succeeds and creates nothing.
    ASSERT_TRUE(profile::WriteString(path_, "S", "Key", nullptr));
    ASSERT_TRUE(profile::WriteString(path_, "S", nullptr, nullptr));
    EXPECT_FALSE(fs::exists(path_));

    // Blanks around section and key names are dropped before they are written, so the file holds
    // [S] and Key.
    ASSERT_TRUE(profile::WriteString(path_, " S ", " Key ", "v"));
    EXPECT_EQ(Bytes(), "[S]\r\nKey=v\r\n");
    EXPECT_EQ(Get("s", "KEY", "", 16), std::make_pair(1, std::string("v")));

    // A write creates the file but not the directories above it, and the reason has to say so.
    EXPECT_FALSE(profile::WriteString(dir_ + "/no/such/dir.ini", "S", "k", "v"));
    EXPECT_NE(std::string(profile::LastWriteError()).find("directory"), std::string::npos);
}

TEST_F(ProfileEngine, RefusesWritesThatChangeTheStructure) {
    const std::string before = "[S]\r\nk=1\r\n";
    struct Row {
        const char* section;
        const char* key;
        const char* value;
        const char* reason;
    };
    // Each of these would read back as something else. A line break in a value could open a
    // section of its own, the key "a=b" would become key a with the value "b=1", and ";x" would
    // turn into a comment. Names are checked with blanks removed, as " [x" and "  " show, and
    // deletions are checked too, as the row "S]" with a null key shows.
    const Row rows[] = {
        {"S", "k", "1\r\n[Evil]", "value contains a line break"},
        {"S", "k", "1\nx=2", "value contains a line break"},
        {"S", "k", "1\r", "value contains a line break"},
        {"S", "a\nb", "1", "key contains a line break"},
        {"S", "a=b", "1", "key contains \"=\""},
        {"S", " [x", "1", "key begins with \"[\""},
        {"S", ";x", "1", "key begins with \";\""},
        {"S", "", "1", "key is empty"},
        {"S", "  ", "1", "key is empty"},
        {"S\r\n", "k", "1", "section name contains a line break"},
        {"S]x", "k", "1", "section name contains \"]\""},
        {"S]", nullptr, nullptr, "section name contains \"]\""},
        {nullptr, "k", "1", "no section given"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reason);
        Put(before);
        EXPECT_FALSE(profile::WriteString(path_, r.section, r.key, r.value));
        // Only part of the message is compared, so it may carry more than the reason.
        EXPECT_NE(std::string(profile::LastWriteError()).find(r.reason), std::string::npos)
            << profile::LastWriteError();
        EXPECT_EQ(Bytes(), before);
        EXPECT_EQ(Listing(), std::set<std::string>{"vl1.ini"});
    }
    // The file still takes a good write after the refusals, and that write clears the message.
    EXPECT_TRUE(profile::WriteString(path_, "S", "k", "2"));
    EXPECT_STREQ(profile::LastWriteError(), "");
}

TEST_F(ProfileEngine, FailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string before = "[S]\r\nk=1\r\n";
    Put(before);
    // The size limit holds for a whole process and, once the hard limit is lowered, cannot be
    // raised again without privileges. So the failing write runs in a child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Files may not grow beyond 1 KB here: the new file cannot be written.
        signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit returns an error. The signal's default
        // action would end the child before the engine could report anything.
        struct rlimit lim {
            1024, 1024
        };
        setrlimit(RLIMIT_FSIZE, &lim);
        // A value of 4096 characters takes the file well past the limit of 1024 bytes.
        bool ok = profile::WriteString(path_, "S", "k", std::string(4096, 'x').c_str());
        std::string why = profile::LastWriteError();
        // The child reports through its exit status, as its failed checks would not reach the
        // parent's test result. _exit also keeps it from running the parent's cleanup on the
        // shared directory.
        _exit(!ok && why.find("cannot write") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The old contents survive in full, so the engine must not have cut or overwritten the profile
    // before the new text was written.
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(Listing(), std::set<std::string>{"vl1.ini"});
}

TEST_F(ProfileEngine, FiftyThousandKeysInOneSectionStayCheap) {
    std::string file = "[S]\r\n";
    for (int i = 0; i < 50000; ++i)
        file += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    // [T] follows, so the new key has to be inserted in the middle of the file and not simply
    // appended.
    Put(file + "[T]\r\nLast=1\r\n");
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    ASSERT_TRUE(profile::WriteString(path_, "S", "Added", "1")) << profile::LastWriteError();
    double add = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    int count = 0;
    // The list takes about 439,000 bytes, so a buffer of 1 MB returns it uncut and one call is
    // timed.
    std::vector<std::string> keys = List("S", 1 << 20, &count);
    double list = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_EQ(keys.size(), 50001u);
    // A new key goes behind the last key of its section.
    EXPECT_EQ(keys.back(), "Added");
    // Generous bounds: a cost that grows with the square of the keys takes seconds here.
    EXPECT_LT(add, 1.0);
    EXPECT_LT(list, 1.0);
    RecordProperty("seconds", std::to_string(add) + " add, " + std::to_string(list) + " list");
}

TEST_F(ProfileEngine, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
    // Sentinel is the last line, behind the section that grows. A reader that caught a
    // half-written file would miss it.
    Put("[S]\r\n[Z]\r\nSentinel=ok\r\n");
    constexpr int kKeys = 150;
    // P0_ and P1_ names have equal lengths, so P0_ serves for both writers. The total is 2 * 940 =
    // 1880 bytes, NULs included.
    int names = 0; // length of the full key list
    for (int id = 0; id < 2; ++id)
        for (int i = 0; i < kKeys; ++i)
            names += static_cast<int>(("P0_" + std::to_string(i)).size()) + 1;
    // Each writer uses key names of its own, so a missing key at the end means that one writer
    // overwrote the other's change with an older copy of the file.
    auto writer = [&](int id) {
        for (int i = 0; i < kKeys; ++i) {
            std::string key = "P" + std::to_string(id) + "_" + std::to_string(i);
            if (!profile::WriteString(path_, "S", key.c_str(), std::to_string(i).c_str())) _exit(1);
        }
        _exit(0);
    };
    // The reader checks the last line of the file on every read until both writers are done.
    auto reader = [&] {
        // The deadline keeps a lost key from hanging the test. Status 1 means a bad read or write,
        // and 2 means that the full list never appeared.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<char> list(65536);
        while (std::chrono::steady_clock::now() < deadline) {
            char buf[8];
            // 2 is the length of "ok". The default is empty, so a missing Sentinel would give 0.
            if (profile::GetString(path_, "Z", "Sentinel", "", buf, sizeof buf) != 2) _exit(1);
            int n = profile::GetString(path_, "S", nullptr, nullptr, list.data(), 65536);
            // The list reaches this length only when the keys of both writers are all present.
            if (n == names) _exit(0);
        }
        _exit(2);
    };
    std::vector<pid_t> kids;
    for (int id = 0; id < 3; ++id) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Both lambdas end in _exit, so a child never goes on with the loop and forks children of
        // its own.
        if (pid == 0) id < 2 ? writer(id) : reader();
        kids.push_back(pid);
    }
    // Waits for each child before the final checks, so nobody is still writing when the file is
    // read.
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
    }
    int count = 0;
    EXPECT_EQ(List("S", 65536, &count).size(), 2u * kKeys);
    for (int id = 0; id < 2; ++id)
        for (int i = 0; i < kKeys; ++i) {
            std::string key = "P" + std::to_string(id) + "_" + std::to_string(i);
            // The count above shows that no key is missing, and this shows that each kept the
            // value its writer gave it.
            ASSERT_EQ(profile::GetInt(path_, "S", key.c_str(), -1), i) << key;
        }
    EXPECT_EQ(Listing(), std::set<std::string>{"vl1.ini"});
}

} // namespace
