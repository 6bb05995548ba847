// The event log: switches, outputs, the log file and the writers' layouts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

#include "core/log/log.h"
#include "framework/application.h"
#include "log_fixture.h"
#include "win16/kernel.h"

namespace {

using logtest::LogFixture;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// In the file modes an event is followed by two blanks, which is why the expected strings here
// carry them. The fixture enables category 10 alone and sets TIMESTAMP=0, so 11 serves as a valid
// but disabled category and line breaks come without a stamp.
class Log : public LogFixture {};

// Both file modes must give the same bytes. A line break is an event of its own and so is the
// indentation after it: with one indent, "\r\n" plus two blanks, then three blanks plus two, put
// seven blanks before "def".
TEST_F(Log, LineLayoutsOfTheFileModes) {
    struct Case {
        yLog::Mode mode;
        int indents;
        const char* bytes;
    } cases[] = {
        {yLog::kFile, 0, "abc  \r\n  def  "},
        {yLog::kFileClosing, 0, "abc  \r\n  def  "},
        {yLog::kFile, 1, "abc  \r\n       def  "},
        {yLog::kFileClosing, 1, "abc  \r\n       def  "},
    };
    for (const Case& c : cases) {
        // A new log for each case, because the first event of a log starts the file afresh; with
        // the old log the cases would pile up in one file.
        log_ = std::make_unique<yLog>(cFileSpec(dir_.Dos("vl1.log").c_str()));
        log_->On();
        if (c.mode == yLog::kFileClosing) log_->UseFileClosing();
        for (int i = 0; i < c.indents; ++i)
            log_->Indent();
        log_->WriteText(10, "abc");
        // The bytes cannot tell the two modes apart, so this is the check that the closing mode
        // lets go of the file after an event.
        EXPECT_EQ(log_->IsFileOpen(), c.mode == yLog::kFile);
        log_->NewLine(10);
        log_->WriteText(10, "def");
        EXPECT_EQ(Bytes(), c.bytes) << c.mode << " " << c.indents;
    }
}

// 45 bytes make events of 20, 20 and 5 bytes. A break follows the first two and none follows the
// last, giving 45 * 3 + 2 * 6 + 2 = 149 characters.
TEST_F(Log, HexDumpOfFortyFiveBytesInEventsOfTwenty) {
    uint8_t data[45];
    for (int i = 0; i < 45; ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    log_->WriteHex(10, data, 45);
    std::string expected;
    for (int i = 0; i < 45; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", data[i]);
        expected += b;
        // The full event's two closing blanks, the line break, and the two blanks that close the
        // break's own event.
        if (i == 19 || i == 39) expected += "  \r\n  ";
    }
    expected += "  ";
    EXPECT_EQ(Bytes(), expected);
    // Bytes() closed the file, so this dump reopens it and appends. Twenty bytes fill one event
    // exactly; counts of 0 and -5 add nothing.
    log_->WriteHex(10, data, 20);
    log_->WriteHex(10, data, 0);
    log_->WriteHex(10, data, -5);
    EXPECT_EQ(Bytes().size(), expected.size() + 60 + 2); // one event, no line break
}

// Categories outside the valid range are dropped like disabled ones, and an event of length zero
// does not even leave its two blanks.
TEST_F(Log, CategoriesFilterEventsAndEmptyEventsWriteNothing) {
    log_->WriteText(10, "on");
    log_->WriteText(11, "off");
    log_->WriteText(300, "outside");
    log_->WriteText(-1, "outside");
    log_->WriteEvent("x", 0, 10);
    log_->WriteText(10, "");
    log_->WriteText(10, nullptr);
    log_->WriteBytes(10, "xyz", 0);
    log_->WriteBytes(10, "xyz\0w", 5);
    // The length is spelled out since the text holds a zero byte: 4 for "on  ", 5 for the counted
    // bytes and 2 closing blanks make 11.
    EXPECT_EQ(Bytes(), std::string("on  xyz\0w  ", 11));
    // 255 and -1 are both out of range: enabling them is ignored and they go on reading as
    // disabled.
    yLog::EnableCategory(255);
    yLog::EnableCategory(-1);
    EXPECT_EQ(yLog::IsCategoryEnabled(255), 0);
    EXPECT_EQ(yLog::IsCategoryEnabled(-1), 0);
    // The result is the new state, so two calls give 1 and then 0; a category out of range gives
    // 0.
    EXPECT_EQ(yLog::ToggleCategory(11), 1);
    EXPECT_EQ(yLog::ToggleCategory(11), 0);
    EXPECT_EQ(yLog::ToggleCategory(300), 0);
    log_->Off();
    log_->WriteText(10, "silent");
    EXPECT_EQ(Bytes(), std::string("on  xyz\0w  ", 11));
}

// The old content goes at the first event rather than when the log is made: the file is written
// here after the fixture built the log.
TEST_F(Log, FirstEventStartsTheFileAfreshThenAppends) {
    dir_.Write("vl1.log", "an old log\r\n");
    log_->WriteText(10, "one");
    EXPECT_EQ(Bytes(), "one  ");
    log_->WriteText(10, "two"); // opened again and appended, no new reset
    EXPECT_EQ(Bytes(), "one  two  ");
}

TEST_F(Log, FileThatCannotBeOpenedIsReportedAndTriedAgain) {
    // An existing vl1.log that cannot be opened for writing: the locked-file error.
    ::mkdir((dir_.Host() + "/vl1.log").c_str(), 0700);
    // The first event resets the existing file, and that reset is what reports the locked-file
    // error.
    EXPECT_THROW(log_->WriteText(10, "x"), xCantOpenLockedFileForWriting);
    EXPECT_FALSE(log_->IsFileOpen());
    try {
        log_->WriteText(10, "x"); // the next event tries to open it again
        ADD_FAILURE();
    } catch (const xCantOpenLockedFileForWriting&) {
        // The reset is spent even though it failed, so the second attempt is a plain open and must
        // end in the general file error, whose text names the file.
        ADD_FAILURE() << "no second reset";
    } catch (const xFileError& e) {
        EXPECT_NE(std::strstr(e.What(), "vl1.log"), nullptr);
    }
    EXPECT_FALSE(log_->IsFileOpen());
    // A directory that does not exist: the file cannot be made.
    yLog missing(cFileSpec(dir_.Dos("nodir\\vl1.log").c_str()));
    missing.On();
    EXPECT_THROW(missing.WriteText(10, "x"), xFileError);
    EXPECT_FALSE(missing.IsFileOpen());
}

TEST_F(Log, EventAfterAFailedWriteStartsOnAFreshLine) {
    // Without this, a write beyond the size limit would end the process by signal instead of
    // returning an error to the log.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    for (bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "closed after every event" : "kept open");
        log_->Reset(cDynString(dir_.Dos(closing ? "b.log" : "a.log").c_str()));
        if (closing) log_->UseFileClosing();
        log_->WriteText(10, "abc");
        // Room for three more bytes: the next event is torn.
        rlimit small = old;
        // "abc" and its two blanks take 5 bytes, so a limit of 8 lets through just "def" of the
        // next event. The hard limit stays as it was, which allows the soft one to be raised
        // again.
        small.rlim_cur = 8;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_THROW(log_->WriteText(10, "defghi"), xFileError);
        // The limit holds for the whole process, so it is lifted before anything else is written.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
        log_->WriteText(10, "next");
        log_->WriteText(10, "more");
        log_->Close();
        // The torn "def" stays in the file, and the next event puts a line break before itself.
        // "more" follows without one: the break is due once per failure.
        EXPECT_EQ(dir_.Read(closing ? "b.log" : "a.log"), "abc  def\r\nnext  more  ");
    }
}

// Signed writers show hexadecimal as a sign and a magnitude, unsigned ones as the plain bit
// pattern: the same 16 bits give -1 from WriteShort and FFFF from WriteUShort.
TEST_F(Log, NumbersAsTheirTypesSay) {
    log_->WriteShort(10, -1, 0);
    log_->WriteShort(10, -1, 1);
    log_->WriteUShort(10, 65535, 0);
    log_->WriteUShort(10, 65535, 1);
    log_->WriteULong(10, 4294967295u, 0);
    log_->WriteULong(10, 0x80000000u, 1);
    log_->WriteLong(10, 255, 1);
    log_->WriteLong(10, -255, 1);
    log_->WriteLong(10, INT32_MIN, 1);
    log_->WriteLong(10, INT32_MIN, 0);
    EXPECT_EQ(Bytes(),
              "-1  -1  65535  FFFF  4294967295  80000000  FF  -FF  -80000000  -2147483648  ");
}

TEST_F(Log, PathsAreCompletedFromTheProgramsDriveAndDirectory) {
    // The application object's module stands for the client program.
    cApplication app("t", GetModuleHandle("CORESVC.DLL"), "");
    SetApplication(&app);
    char prog[260] = {};
    GetModuleFileName(app.Instance(), prog, sizeof prog);
    std::string p(prog);
    ASSERT_EQ(p.substr(0, 2), "C:");
    // Keeps the directory with both its backslashes: for "C:\\KIT\\A.EXE" the last backslash is at
    // 6, so five characters from index 2 give "\\KIT\\".
    std::string dir = p.substr(2, p.rfind('\\') - 1);
    struct Case {
        const char* path;
        std::string spec;
    } cases[] = {
        {"LOG.TXT", "C:" + dir + "LOG.TXT"},   {"\\X\\LOG.TXT", "C:\\X\\LOG.TXT"},
        {"D:LOG.TXT", "D:\\LOG.TXT"},          {"C:LOG.TXT", "C:" + dir + "LOG.TXT"},
        {"c:LOG.TXT", "c:" + dir + "LOG.TXT"}, {"D:\\Y\\LOG.TXT", "D:\\Y\\LOG.TXT"},
    };
    // A relative path on the program's drive, compared without regard to case, gets the program's
    // directory; on another drive it gets the root. The drive letter keeps the case it was given
    // in.
    for (const Case& c : cases) {
        cDynString path(c.path);
        yLog l(path);
        EXPECT_EQ(std::string(l.FileSpec().Text()), c.spec) << c.path;
        EXPECT_FALSE(l.IsOn());
    }
    // A log made without a path takes vl1.log beside the program and starts switched on, unlike
    // one made from a path.
    yLog def;
    EXPECT_EQ(std::string(def.FileSpec().Text()), "C:" + dir + "vl1.log");
    EXPECT_TRUE(def.IsOn());
    SetApplication(nullptr);
}

TEST_F(Log, DebuggerOutputCutsAtFiveHundredTenAndAddsABlank) {
    log_->UseDebugger();
    log_->Indent();
    std::string big(600, 'x');
    CaptureStderr();
    log_->WriteBytes(10, big.data(), static_cast<int16_t>(big.size()));
    log_->NewLine(10);
    std::string out = GetCapturedStderr();
    // The debugger mode closes an event with one blank instead of two. The 600 characters are cut
    // to 510, and the three indentation blanks plus their closing one make the final four.
    EXPECT_EQ(out, std::string(510, 'x') + " " + "\r\n " + "    ");
    EXPECT_EQ(Bytes(), "");
}

TEST_F(Log, MessageBoxCollectsUntilALineFeedOrMoreThan240) {
    log_->UseMessageBox();
    std::string hundred(100, 'm');
    CaptureStderr(); // the boxes
    log_->WriteText(10, hundred.c_str());
    log_->WriteText(10, hundred.c_str());
    // Exactly 200: in this mode no blanks are added between the collected events.
    EXPECT_EQ(log_->Collection().Length(), 200);
    log_->WriteText(10, hundred.c_str()); // 255 kept, shown, emptied
    EXPECT_EQ(log_->Collection().Length(), 0);
    log_->WriteText(10, "a");
    log_->Indent();
    log_->NewLine(10); // no indentation in a box: the line break completes it
    // Indentation written after the break would remain in the collection and make this 3.
    EXPECT_EQ(log_->Collection().Length(), 0);
    GetCapturedStderr();
    EXPECT_EQ(Bytes(), "");
}

// A stream whose letters depend on the position. It starts at 7, so a reader that forgot to go
// back to the start would get "hijkl" instead of "abcde", and it counts the calls of Length().
class BytesStream : public cStream {
public:
    explicit BytesStream(uint32_t length) : length_(length) {}
    uint32_t Length() override {
        ++asked;
        return length_;
    }
    void SetPosition(uint32_t p) override { pos = p; }
    uint32_t Read(void* buf, uint32_t n) override {
        for (uint32_t i = 0; i < n; ++i)
            static_cast<char*>(buf)[i] = static_cast<char>('a' + (pos + i) % 26);
        pos += n;
        return n;
    }
    int asked = 0;
    uint32_t pos = 7;

private:
    uint32_t length_;
};

TEST_F(Log, StreamsWholeOrTooBigAndUntouchedWhenDisabled) {
    // 65536 is one more than the largest stream that WriteStream accepts.
    BytesStream small(5), big(65536);
    log_->WriteStream(11, small); // category off
    log_->Off();
    log_->WriteStream(10, small);
    // A disabled writer must leave the stream alone altogether, not merely discard what it read.
    EXPECT_EQ(small.asked, 0);
    EXPECT_EQ(small.pos, 7u);
    log_->On();
    log_->WriteStream(10, small);
    log_->WriteStream(10, big);
    EXPECT_EQ(small.pos, 5u);
    EXPECT_EQ(Bytes(), "abcde  stream too big to write  ");
}

TEST_F(Log, ClassNameNowAndIndentation) {
    log_->WriteClassName(10, *log_);
    log_->WriteNow(10);
    std::string b = Bytes();
    // The class name with its two blanks takes 6 characters; the time is 24 characters long and
    // takes 26 with its blanks. Offset 3 is the blank after the weekday and 13 the first colon.
    ASSERT_EQ(b.size(), 6u + 26u);
    EXPECT_EQ(b.substr(0, 6), "yLog  ");
    EXPECT_EQ(b[6 + 3], ' ');
    EXPECT_EQ(b[6 + 13], ':');
    for (int i = 0; i < 27; ++i)
        log_->Indent();
    // 27 steps of three would be 81, which is capped at 80. One step back gives 77, no multiple of
    // three, so the way down ends at 2 and is then held at 0.
    EXPECT_EQ(log_->IndentLevel(), 80);
    log_->Outdent();
    EXPECT_EQ(log_->IndentLevel(), 77);
    for (int i = 0; i < 30; ++i)
        log_->Outdent();
    EXPECT_EQ(log_->IndentLevel(), 0);
}

} // namespace
