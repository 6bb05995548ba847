// Settings sets, the modem table, SOCKET.INI and the rewrite of the stack's dial script.
#include "core/dialup/commset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dialup_fixture.h"
#include "framework/inifile.h"

namespace {

namespace fs = std::filesystem;
using dialtest::DialupTest;
using dialtest::DosOf;

class CommSet : public DialupTest {
protected:
    void Modems() {
        // Two types, so that a test can tell a modem looked up by name from the default one.
        Put(Dir() / "MODEMS.DB", "[Modems]\r\nHayes Compatible=Hayes\r\nFast 288=F288\r\n"
                                 "[Hayes]\r\nInit=AT&F\r\n[F288]\r\nInit=AT&F1E0\r\n");
    }
    // A SOCKET.INI whose script lives in the program directory.
    void Script(const std::string& text, const std::string& dirSuffix = "\\") {
        // Must run before the set is constructed or the script written. DialupScript holds only
        // the base name: "DIAL" leads to DIAL.DLN in ScriptDir.
        Put(Win("SOCKET.INI"),
            "[SLIP]\r\nScriptDir=" + DosOf(Dir()) + dirSuffix + "\r\nDialupScript=DIAL\r\n");
        Put(Dir() / "DIAL.DLN", text);
    }
};

// Neither database exists here, so every value comes from the built-in defaults. The modem table's
// box precedes the settings box, and both are raised by the constructor alone.
TEST_F(CommSet, MissingFilesGiveDefaultsAndTheirBoxesInOrder) {
    yCommSet set(cStr32("Standard"));
    EXPECT_TRUE(set.SettingsFileMissing());
    EXPECT_EQ(set.DialType, 0);
    EXPECT_EQ(set.UseOutsideLine, 1);
    EXPECT_STREQ(set.OutsideLine.Text(), "9");
    EXPECT_EQ(set.DisableCallWaiting, 1);
    EXPECT_STREQ(set.CallWaiting.Text(), "*70");
    EXPECT_STREQ(set.ModemType.Text(), "Hayes Compatible");
    EXPECT_EQ(set.ComPort, 0);
    EXPECT_STREQ(set.Speed.Text(), "9600");
    EXPECT_EQ(set.Speaker, 1);
    // An empty section marks a set that the file does not list; Save gives it one.
    EXPECT_TRUE(set.SetSection.IsEmpty());
    ASSERT_NE(set.Modem(), nullptr);
    EXPECT_STREQ(set.Modem()->ModemSection.Text(), "DEFAULT");
    EXPECT_STREQ(set.Modem()->Init.Text(), "ATS0=0Q0V1&C1&D2&Q0&K4");
    auto t = Transcript();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]["text"], std::string("Can't locate MODEMS.DB. (13284)"));
    EXPECT_EQ(t[1]["text"], std::string("Can't locate SETTINGS.DB (13286)"));
    EXPECT_EQ(set.StackProfile()->Path(), DosOf(Win("SOCKET.INI")));
}

TEST_F(CommSet, LoadReadsTheNamedSectionAndItsModem) {
    Modems();
    Put(Dir() / "SETTINGS.DB", "[Sets]\r\nHome=HomeSet\r\n[HomeSet]\r\nAreaCode=999\r\n"
                               "PrimaryPhone=5551234 NORTH\r\nDialType=1\r\nOutsideLine=8\r\n"
                               "ModemType=Fast 288\r\nComPort=2\r\nSpeed=19200\r\n");
    // "home" finds the key "Home", so set names match without regard to case. The value HomeSet,
    // not the name, selects the section that is read.
    yCommSet set(cStr32("home"));
    EXPECT_TRUE(Transcript().empty());
    EXPECT_STREQ(set.SetSection.Text(), "HomeSet");
    EXPECT_STREQ(set.AreaCode.Text(), "999");
    EXPECT_STREQ(set.PrimaryPhone.Text(), "5551234 NORTH");
    EXPECT_EQ(set.DialType, 1);
    EXPECT_STREQ(set.OutsideLine.Text(), "8");
    EXPECT_EQ(set.ComPort, 2);
    EXPECT_STREQ(set.Speed.Text(), "19200");
    // Keys the section lacks keep the defaults.
    EXPECT_EQ(set.UseOutsideLine, 1);
    EXPECT_EQ(set.Speaker, 1);
    // Strings differ from the numbers above: the absent key replaces the default "*70" with an
    // empty text.
    EXPECT_STREQ(set.CallWaiting.Text(), "") << "a missing string key reads empty";
    // ModemType=Fast 288 is looked up in [Modems] and gives F288, whose Init is then read.
    EXPECT_STREQ(set.Modem()->ModemSection.Text(), "F288");
    EXPECT_STREQ(set.Modem()->Init.Text(), "AT&F1E0");

    // A type the table does not list still gets an init string.
    yModemSet unknown(cStr32("Nope"));
    EXPECT_STREQ(unknown.Init.Text(), "ATS0=0Q0V1&C1&D2&Q0&K4");
    EXPECT_TRUE(Transcript().empty());
}

TEST_F(CommSet, SaveWritesTheSetSocketIniAndTheDialCommand) {
    Modems();
    Script("ATZ^ATDT5550000^");
    yCommSet set(cStr32("Standard"));
    // The part after the blank is a label: it is saved with the set but never dialled.
    set.PrimaryPhone = "5551234 NORTH";
    set.Save();
    // DialType 0 gives ATDP, followed by "9" for the outside line, "*70" for call waiting and the
    // number up to its blank. The ATZ command before it stays untouched.
    EXPECT_EQ(Get(Dir() / "DIAL.DLN"), "ATZ^ATDP9*705551234^");
    // Save adds Com and Baud to the existing [SLIP] section and leaves the two script keys as they
    // were, since the next rewrite needs them.
    EXPECT_EQ(Get(Win("SOCKET.INI")), "[SLIP]\r\nScriptDir=" + DosOf(Dir()) +
                                          "\\\r\nDialupScript=DIAL\r\nCom=0\r\nBaud=9600\r\n");
    EXPECT_EQ(Get(Dir() / "SETTINGS.DB"),
              "[Sets]\r\nStandard=Standard\r\n\r\n[Standard]\r\nAreaCode=\r\n"
              "PrimaryPhone=5551234 NORTH\r\nAlternatePhone=\r\nDialType=0\r\n"
              "UseOutsideLine=1\r\nOutsideLine=9\r\nDisableCallWaiting=1\r\nCallWaiting=*70\r\n"
              "ModemType=Hayes Compatible\r\nComPort=0\r\nSpeed=9600\r\nSpeaker=1\r\n");
    // The rewrite must leave no backup of the old script behind.
    EXPECT_FALSE(fs::exists(Dir() / "DIAL.BAK"));

    // Only the dial type changes, so the second rewrite turns ATDP into ATDT and must not append
    // to the command written before.
    set.DialType = 1;
    set.Save();
    EXPECT_EQ(Get(Dir() / "DIAL.DLN"), "ATZ^ATDT9*705551234^");

    // Read back: the set is found under its name now.
    yCommSet again(cStr32("Standard"));
    EXPECT_STREQ(again.SetSection.Text(), "Standard");
    EXPECT_EQ(again.DialType, 1);

    // A set the file does not list yet joins [Sets] under its own name.
    yCommSet fresh(cStr32("Office"));
    EXPECT_TRUE(fresh.SetSection.IsEmpty());
    fresh.Save();
    // The new name goes at the end of the existing [Sets] section, not into a second section of
    // that name.
    EXPECT_NE(Get(Dir() / "SETTINGS.DB").find("[Sets]\r\nStandard=Standard\r\nOffice=Office\r\n"),
              std::string::npos);
    EXPECT_STREQ(yCommSet(cStr32("Office")).SetSection.Text(), "Office");
}

// A dial command is "ATD" in either case at the start of the script or right after "^"; "AATD"
// does not qualify. Everything up to the next "^" is replaced, so "atd 555^atdp1^" becomes
// "ATDT77^ATDT77^", and the result is 1 even for two commands. "xA" and "xAT" end inside a
// possible match and must come back whole. An unterminated "AtDt5" gains its "^", and text after a
// command's "^" survives.
TEST_F(CommSet, DialScriptRewrites) {
    struct Case {
        const char* before;
        int16_t type;
        const char* dial;
        const char* after;
        int16_t result;
    } cases[] = {
        {"ATZ^ATDT5550000^", 0, "9*705551234", "ATZ^ATDP9*705551234^", 1},
        {"ATZ^", 1, "123", "ATZ^", 0},
        {"AATD^x", 1, "123", "AATD^x", 0},
        {"atd 555^atdp1^", 1, "77", "ATDT77^ATDT77^", 1},
        {"xA", 1, "1", "xA", 0},
        {"xAT", 1, "1", "xAT", 0},
        {"ATI^AtDt5", 1, "123", "ATI^ATDT123^", 1},
        {"ATDT5^\r\nrest\r\n", 0, "1", "ATDP1^\r\nrest\r\n", 1},
    };
    Modems();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Script(c.before);
        // Constructed after the script files are written, and anew for each case, so no state
        // carries over.
        yCommSet set(cStr32("Standard"));
        EXPECT_EQ(set.WriteDialScript(c.type, cStr32(c.dial)), c.result);
        EXPECT_EQ(Get(Dir() / "DIAL.DLN"), c.after);
    }
    // The dial string never carries the characters that end or split a command.
    Script("ATDT0^");
    yCommSet set(cStr32("Standard"));
    // The literal is split because "\x012" would be read as one escape and swallow the 2. Without
    // CR, "^" and \x01 the string is 55512.
    EXPECT_EQ(set.WriteDialScript(1, cStr32("55\r5^1\x01"
                                            "2")),
              1);
    EXPECT_EQ(Get(Dir() / "DIAL.DLN"), "ATDT55512^");
    // DEL counts as a control character, and the LF is removed rather than taken as the blank that
    // ends the number. The hyphen is kept, giving 555-1234.
    set.PrimaryPhone = "555\x7f-1\n234 SOUTH";
    set.OutsideLine = "9^";
    EXPECT_EQ(set.DialString(), "9*70555-1234");
}

TEST_F(CommSet, ScriptPathsAndMissingScripts) {
    Modems();
    // ScriptDir with and without its closing backslash must lead to the same file.
    for (const char* suffix : {"\\", ""}) {
        SCOPED_TRACE(suffix);
        Script("ATDT1^", suffix);
        yCommSet set(cStr32("Standard"));
        EXPECT_EQ(set.WriteDialScript(1, cStr32("2")), 1);
        EXPECT_EQ(Get(Dir() / "DIAL.DLN"), "ATDT2^");
    }
    fs::remove(Dir() / "DIAL.DLN");
    {
        yCommSet set(cStr32("Standard"));
        // A missing script is not created: there is no command to replace, so the result is 0.
        EXPECT_EQ(set.WriteDialScript(1, cStr32("2")), 0);
        EXPECT_FALSE(fs::exists(Dir() / "DIAL.DLN"));
    }
    // ScriptDir alone is not enough; without a script name the existing DIAL.DLN must stay as it
    // is.
    Put(Win("SOCKET.INI"), "[SLIP]\r\nScriptDir=" + DosOf(Dir()) + "\r\n");
    Put(Dir() / "DIAL.DLN", "ATDT1^");
    yCommSet set(cStr32("Standard"));
    EXPECT_EQ(set.WriteDialScript(1, cStr32("2")), 0) << "no DialupScript key";
    EXPECT_EQ(Get(Dir() / "DIAL.DLN"), "ATDT1^");
}

TEST_F(CommSet, FailedWritesKeepTheOldScriptAndAreLogged) {
    Modems();
    Script("ATZ^ATDT5550000^");
    // A directory occupies the name of the temporary file, so the rewrite fails before the old
    // script is replaced.
    fs::create_directory(Dir() / "DIAL.$$$"); // the new script cannot be written
    // A directory in place of the settings file makes the key writes fail, even when the test runs
    // with full file rights.
    fs::create_directory(Dir() / "SETTINGS.DB");
    {
        yCommSet set(cStr32("Standard"));
        set.Save();
        EXPECT_EQ(set.WriteDialScript(1, cStr32("1")), 0);
    }
    EXPECT_EQ(Get(Dir() / "DIAL.DLN"), "ATZ^ATDT5550000^");
    std::string log = LogText();
    EXPECT_NE(log.find("cannot rewrite the dial script"), std::string::npos) << log;
    // The log line names file, section and key; AreaCode is the first key a saved section holds.
    EXPECT_NE(log.find("SETTINGS.DB: cannot write [Standard] AreaCode"), std::string::npos) << log;
}

TEST_F(CommSet, CutAtBlankAndTrailingBackslash) {
    struct Case {
        const char* in;
        const char* cut;
        const char* dir;
    } cases[] = {{"5551234 NORTH", "5551234", "5551234 NORTH\\"},
                 {"C:\\NET", "C:\\NET", "C:\\NET\\"},
                 {"C:\\NET\\", "C:\\NET\\", "C:\\NET\\"},
                 {" x", "", " x\\"}};
    for (const Case& c : cases) {
        // Two copies, because both functions change their argument in place.
        cStr255 s(c.in), d(c.in);
        // The cut is at the first blank, so " x" becomes empty; the backslash is added only when
        // the text does not already end in one.
        yCommSet::CutAtBlank(s);
        yCommSet::EnsureTrailingBackslash(d);
        EXPECT_STREQ(s.Text(), c.cut);
        EXPECT_STREQ(d.Text(), c.dir);
    }
    EXPECT_EQ(JoinDosPath("C:\\WINDOWS", "SOCKET.INI"), "C:\\WINDOWS\\SOCKET.INI");
    EXPECT_EQ(JoinDosPath("C:\\", "SOCKET.INI"), "C:\\SOCKET.INI");
}

} // namespace
