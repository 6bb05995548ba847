// Communication preferences: phone lists by speed, line splitting and the choice lists.
#include "core/dialup/commprefs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dialup/commset.h"
#include "dialup_fixture.h"

namespace {

using dialtest::DialupTest;

// Copies the list into a vector so that one EXPECT_EQ checks count, order and text together.
std::vector<std::string> Items(const cStringList& l) {
    std::vector<std::string> v;
    for (int i = 0; i < l.Count(); ++i)
        v.push_back(l.At(i));
    return v;
}

class CommPrefs : public DialupTest {
protected:
    // Writes two sets: Standard takes its speed from the argument, Home stays at 19200. A test can
    // thus steer which phone list is used by either the speed or the set. Call it before the
    // preferences are constructed.
    void Files(const std::string& speed) {
        Put(Dir() / "MODEMS.DB", "[Modems]\r\nHayes Compatible=Hayes\r\n[Hayes]\r\nInit=AT\r\n");
        Put(Dir() / "SETTINGS.DB", "[Sets]\r\nStandard=Std\r\nHome=H\r\n[Std]\r\nSpeed=" + speed +
                                       "\r\n[H]\r\nSpeed=19200\r\n");
        // For area 999 only NORTH and SOUTH are expected: "ALT" is no number, "999$1" has no third
        // field, and the last 999 entry comes after another 998 one. The entries of an area
        // therefore count only in their first unbroken run.
        Put(Dir() / "PHONES.DB", "998$5550000$WEST\r999$5551234$NORTH\r999$ALT$X\r"
                                 "999$5559876$SOUTH\r999$1\r998$5551111$LATE\r999$5552222$LATE\r");
        // Seven digits gain a hyphen after the third, so 5554444 reads "555-4444"; the shorter 123
        // and 1234 stay as they are.
        Put(Dir() / "phone144.DB", "999$5554444$FAST\r\n999$123$SHORT\r\n999$1234$FOUR\r\n");
    }
};

TEST_F(CommPrefs, PhoneNumbersOfTheListTheSpeedSelects) {
    struct Case {
        const char* speed;
        const char* area;
        std::vector<std::string> entries;
    } cases[] = {
        {"9600", "999", {"555-1234 NORTH", "555-9876 SOUTH"}},
        {"9600", "998", {"555-0000 WEST"}},
        {"9600", "997", {}},
        {"19200", "999", {"555-4444 FAST", "123 SHORT", "1234 FOUR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + "/" + c.area);
        Files(c.speed);
        yCommPreferences prefs;
        cStringList list;
        // The stale entry must be gone afterwards, also for area 997, where nothing matches and
        // the result is 0.
        list.Add("old");
        EXPECT_EQ(prefs.GetPhoneNumbers(cStr32(c.area), list),
                  static_cast<int16_t>(c.entries.size()));
        EXPECT_EQ(Items(list), c.entries);
    }
    EXPECT_TRUE(Transcript().empty());

    // An entry that straddles the file's read chunk, in a CR LF file.
    Files("9600");
    // The filler line is 4 + (kChunk - 12) + 4 = kChunk - 4 bytes long, so "999$" ends the first
    // chunk and the number begins the next.
    std::string filler = "100$" + std::string(yBCLTextStream::kChunk - 12, '0') + "$F\r\n";
    Put(Dir() / "PHONES.DB", filler + "999$5551234$NORTH\r\n999$5559876$SOUTH\r\n");
    yCommPreferences prefs;
    cStringList list;
    EXPECT_EQ(prefs.GetPhoneNumbers(cStr32("999"), list), 2);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"555-1234 NORTH", "555-9876 SOUTH"}));
}

TEST_F(CommPrefs, OnlyTheSelectedListIsNeeded) {
    Files("9600");
    // Removed before construction, because the box checked below is raised there, before a list is
    // asked for.
    std::filesystem::remove(Dir() / "phone144.DB");
    yCommPreferences prefs;
    auto t = Transcript();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["text"], std::string("Can't locate PHONES.DB. (13285)"));
    cStringList list;
    EXPECT_EQ(prefs.GetPhoneNumbers(cStr32("999"), list), 2);
    // The list is chosen at each call from the set's present speed: the same object that just
    // found two entries now needs the removed file and returns 0.
    prefs.Set()->Speed = "19200";
    EXPECT_EQ(prefs.GetPhoneNumbers(cStr32("999"), list), 0);
}

TEST_F(CommPrefs, TheProfileNamesTheCurrentSet) {
    Files("9600");
    // Names the set by its key in [Sets], "Home"; the section it leads to is "H".
    ASSERT_TRUE(WritePrivateProfileString("Preferences", "Settings", "Home", iniDos_.c_str()));
    yCommPreferences prefs;
    EXPECT_STREQ(prefs.Set()->SetSection.Text(), "H");
    cStringList list;
    // Home runs at 19200, so the three entries come from phone144.DB.
    EXPECT_EQ(prefs.GetPhoneNumbers(cStr32("999"), list), 3);
    EXPECT_EQ(prefs.GetSetNames(list), 2);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"Standard", "Home"}));
    EXPECT_EQ(prefs.GetModemNames(list), 1);
    EXPECT_EQ(Items(list), std::vector<std::string>{"Hayes Compatible"});
}

TEST_F(CommPrefs, ModemNamesWithoutATable) {
    Files("9600");
    // The file exists but has no [Modems] section, so the built-in type is offered as the single
    // choice.
    Put(Dir() / "MODEMS.DB", "[Other]\r\nx=1\r\n");
    yCommPreferences prefs;
    cStringList list;
    EXPECT_EQ(prefs.GetModemNames(list), 1);
    EXPECT_EQ(Items(list), std::vector<std::string>{"Hayes Compatible"});
}

class TextStream : public DialupTest {
protected:
    std::vector<std::string> Lines(const std::string& bytes) {
        Put(Dir() / "T.DB", bytes);
        yBCLTextStream s(512);
        cTextFile f(cFileSpec(dialtest::DosOf(Dir() / "T.DB").c_str()), s);
        EXPECT_EQ(f.Load(), 1);
        // Filling the stream from a file must not count as an edit.
        EXPECT_FALSE(s.IsModified());
        std::vector<std::string> v;
        for (int i = 0; i < s.Count(); ++i)
            v.push_back(s.Line(i));
        return v;
    }
};

// A CR ends a line and takes one directly following LF with it; a lone LF is ordinary text.
// "a\r\r\nb\r" thus gives "a", an empty line and "b". A last line without CR is kept, and a
// closing CR adds no empty line.
TEST_F(TextStream, LinesEndAtCrAndDropTheLfAfterIt) {
    using V = std::vector<std::string>;
    struct Case {
        std::string bytes;
        V lines;
    } cases[] = {
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\r\nb\r", {"a", "", "b"}},
        {"a\nb\rc", {"a\nb", "c"}},
        {"\n\r", {"\n"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lines(c.bytes), c.lines) << c.bytes;

    // Across the read chunk: a line spanning it, and a CR LF split by it.
    const size_t k = yBCLTextStream::kChunk;
    // Ten characters longer than a chunk, so the line cannot end in the chunk it starts in.
    std::string longLine(k + 10, 'x');
    EXPECT_EQ(Lines("ab\r" + longLine + "\rz"), (V{"ab", longLine, "z"}));
    // After k - 1 characters the CR is the chunk's last byte and its LF the first of the next; the
    // reader has to remember the CR or "next" would begin with LF.
    std::string first(k - 1, 'y');
    EXPECT_EQ(Lines(first + "\r\nnext\r\n"), (V{first, "next"}));
    // The input ends exactly on the chunk boundary with no CR: one line, and no empty one after
    // it.
    std::string exact(k, 'w');
    EXPECT_EQ(Lines(exact), V{exact});
}

} // namespace
