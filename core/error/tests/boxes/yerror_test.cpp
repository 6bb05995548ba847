/*
 * Drives the error box by message id: the texts and buttons it picks, the id suffix, the two
 * profile settings and the report of an id outside the range. A second constructor argument of 0
 * shows the box inside the constructor, so answers and profile keys must be in place before the
 * object is made; with 1 nothing appears until Show. The display-id and unattended flags are
 * static and outlive an object, which is why tests construct a new yError after changing a
 * setting.
 */
#include "core/error/yerror.h"

#include "box_fixture.h"
#include "framework/strlist.h"

namespace {

using YErrorTest = BoxTest;

const char* kTexts13185 =
    "Your connection has not been used in %%1 minutes.  Do you want to stay connected?";

TEST_F(YErrorTest, DataFileErrorShowsCaptionTextWithIdAndOk) {
    Answers({"OK"});
    yError e(13164, 0);
    auto t = Transcript();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["kind"], "dialog");
    EXPECT_EQ(t[0]["caption"], "Error Message");
    EXPECT_EQ(t[0]["text"], "Data file error. (13164)");
    EXPECT_EQ(t[0]["buttons"], Json("[{\"label\":\"OK\",\"command\":2,\"frame\":[74,26,114,46]}]"));
    EXPECT_EQ(t[0]["answer"], "script");
    EXPECT_EQ(t[0]["result"], 2);
}

// Even a box with OK as its only button ends with the cancel value 3 when nobody answers.
TEST_F(YErrorTest, NoAnswerCancelsTheBox) {
    yError e(13164, 0);
    auto t = Transcript();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["answer"], "none");
    EXPECT_EQ(t[0]["result"], 3);
}

// Of the values tried only 0 drops the id from the text; a missing key counts as on.
TEST_F(YErrorTest, DisplayMessageIdSetting) {
    struct Case {
        const char* value; // null: key missing
        const char* text;
    } cases[] = {
        {nullptr, "Data file error. (13164)"}, {"0", "Data file error."},
        {"1", "Data file error. (13164)"},     {"7", "Data file error. (13164)"},
        {"-1", "Data file error. (13164)"}, // reads as missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        SetBrnDbg("DisplayMessageID", c.value);
        yError shown(13164, 0);
        EXPECT_EQ(Transcript().back()["text"], std::string(c.text));
    }
}

// Only 1 suppresses the box here. Show returns 2 in both situations, so the growth of the
// transcript is what tells them apart.
TEST_F(YErrorTest, UnattendedSetting) {
    struct Case {
        const char* value;
        bool boxRuns;
    } cases[] = {{nullptr, true}, {"0", true}, {"1", false}, {"-1", true}};
    size_t lines = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        SetBrnDbg("YUNATTENDED", c.value);
        // A new script for each case lets its box start at the first line, whether or not the case
        // before used its own.
        Answers({"0"});
        yError e(13164, 1);
        // 2 either way: by the answer when the box runs, the unattended answer without it.
        EXPECT_EQ(e.Show(), 2);
        if (c.boxRuns) ++lines;
        EXPECT_EQ(Transcript().size(), lines);
    }
}

TEST_F(YErrorTest, NoProfileObjectReadsAsKeysMissing) {
    SetIniFile(nullptr);
    yError e(13164, 1);
    // The quiet construction leaves the id flag at 0, so the setting has to be read explicitly
    // before its default of 1 can be seen.
    yError::ReadDisplayMessageID();
    EXPECT_EQ(yError::DisplayIdFlag(), 1);
    EXPECT_EQ(yError::UnattendedFlag(), 0);
}

TEST_F(YErrorTest, DisconnectQuestionKeepsPlaceholderUntilFilled) {
    // The first Show takes "Disconnect" and returns 3; the second takes index 0, the button that
    // stays connected, and returns 2.
    Answers({"Disconnect", "0"});
    yError e(13185, 1);
    EXPECT_STREQ(e.Caption().Text(), "Disconnect");
    EXPECT_STREQ(e.Text().Text(), kTexts13185);
    EXPECT_EQ(e.ButtonCount(), 2);
    EXPECT_EQ(e.Show(), 3);
    auto t = Transcript();
    EXPECT_EQ(t[0]["text"], std::string(kTexts13185));
    // Three lines of text put the buttons at 26 + 2 * 12 = 50. "Stay Connected" needs 14 * 6 + 12
    // = 96, so the next button starts at 52 + 96 + 4 = 152.
    EXPECT_EQ(t[0]["buttons"],
              Json("[{\"label\":\"Stay Connected\",\"command\":2,\"frame\":[52,50,148,70]},"
                   "{\"label\":\"Disconnect\",\"command\":3,\"frame\":[152,50,224,70]}]"));

    cStr32 minutes("30");
    // The replacement goes into the text the object keeps, so it must come before the Show that is
    // to display it.
    e.ReplacePlaceholder(minutes, 1);
    EXPECT_EQ(e.Show(), 2);
    EXPECT_EQ(Transcript()[1]["text"],
              std::string("Your connection has not been used in 30 minutes.  Do you want to stay "
                          "connected?"));
}

TEST_F(YErrorTest, TestMessageHasThreeButtons) {
    Answers({"Three"});
    yError e(13256, 1);
    // The third button's command is 9981, not the number after 3.
    EXPECT_EQ(e.Show(), 9981);
    auto t = Transcript();
    EXPECT_EQ(t[0]["caption"], "Error__--__ Message");
    EXPECT_EQ(t[0]["text"], "This is a test Error Message");
    std::vector<std::pair<std::string, int>> buttons;
    for (const auto& b : t[0]["buttons"])
        buttons.emplace_back(b["label"], b["command"]);
    EXPECT_EQ(buttons,
              (std::vector<std::pair<std::string, int>>{{"One", 2}, {"Two", 3}, {"Three", 9981}}));
}

// A count of 0 goes together with "OK" as first label. Empty pieces in a list are kept as they
// are: 13244 has three buttons but no caption, text or first label. Texts are compared character
// by character, down to the trailing tab of 13054.
TEST_F(YErrorTest, TextsOfLists) {
    struct Case {
        uint16_t id;
        const char* caption;
        const char* text;
        int16_t count;
        const char* label1;
    } cases[] = {
        // No list: the general defaults.
        {13102, "Error Message", "A general error has occurred.", 0, "OK"},
        // The defaults list itself holds empty pieces.
        {13244, "", "", 3, ""},
        {13288, "Error Message",
         "Notification resources are exhauseted. The requested operation can not continue.", 0,
         "OK"},
        {13054, "Error Message", "You can not print this file.\t", 0, "OK"},
        {13300, "Unattended Session Error Message", "Your unatteded session, attempted on ", 0,
         "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        yError e(c.id, 1);
        EXPECT_STREQ(e.Caption().Text(), c.caption);
        EXPECT_STREQ(e.Text().Text(), c.text);
        EXPECT_EQ(e.ButtonCount(), c.count);
        EXPECT_STREQ(e.Label(0).Text(), c.label1);
    }
}

// The later Show uses the flag as the constructor left it, so the quiet object's box has no
// "(13164)" until another construction turns the flag on.
TEST_F(YErrorTest, QuietConstructionLeavesTheIdFlagOff) {
    yError quiet(13164, 1);
    EXPECT_EQ(yError::DisplayIdFlag(), 0);
    EXPECT_EQ(quiet.Show(), 3);
    EXPECT_EQ(Transcript().back()["text"], "Data file error.");
    yError shown(13164, 0);
    EXPECT_EQ(yError::DisplayIdFlag(), 1);
}

// Without a message id the suffix becomes "(0)". The text comes before the title here, the reverse
// of the yMessageBox constructor.
TEST_F(YErrorTest, ConstructionByTextAppendsZero) {
    cDynString text("Disk full"), title("Saving");
    Answers({"OK"});
    yError e(text, title, 0);
    auto t = Transcript();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["caption"], "Saving");
    EXPECT_EQ(t[0]["text"], "Disk full (0)");
    EXPECT_EQ(t[0]["result"], 2);
}

// Joining a suffix mark to the text and then filling the first "%%1" would put 13185 in the middle
// of the message; the marks must survive and the id must stand at the end.
TEST_F(YErrorTest, AppendIdDoesNotFillMarksOfTheText) {
    cDynString text("rate %%2 of %%1"), title("t");
    yError e(text, title, 1);
    e.AppendId(13185);
    EXPECT_STREQ(e.Text().Text(), "rate %%2 of %%1 (13185)");
}

// The valid range is 13035 to 13538 with both ends included; each end is tried together with its
// outer neighbour.
TEST_F(YErrorTest, IdRange) {
    struct Case {
        uint16_t id;
        int16_t valid;
    } cases[] = {{13034, 0}, {13035, 1}, {13538, 1}, {13539, 0}, {0, 0}, {65535, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(yError::IsValidId(c.id), c.valid) << c.id;
}

// The report goes through the system's MessageBox, so OK gives 1 (IDOK) and not the 2 of the
// dialog's button. The object itself is left without caption and buttons.
TEST_F(YErrorTest, OutOfRangeIdShowsThePlainSystemBox) {
    Answers({"OK"});
    yError e(13539, 0);
    auto t = Transcript();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["kind"], "msgbox");
    EXPECT_EQ(t[0]["caption"], "ERROR MESSAGE - yError::yError");
    EXPECT_EQ(t[0]["text"], "yError has been given an error ID (13539) that is out of Range.");
    EXPECT_EQ(t[0]["result"], 1);
    EXPECT_EQ(e.ButtonCount(), 0);
    EXPECT_TRUE(e.Caption().IsEmpty());
}

// 13034 lies just below the range in both cases. The first object is not quiet but unattended, the
// second is attended but quiet, and either condition alone keeps the box away.
TEST_F(YErrorTest, OutOfRangeReportIsLoggedWhenUnattendedAndSilentWhenQuiet) {
    SetBrnDbg("YUNATTENDED", "1");
    yError unattended(13034, 0);
    SetBrnDbg("YUNATTENDED", "0");
    yError quiet(13034, 1);
    EXPECT_TRUE(Transcript().empty());
}

TEST_F(YErrorTest, OutOfRangeReportLeavesTheUnattendedFlag) {
    for (const char* setting : {"0", "1"}) {
        SCOPED_TRACE(setting);
        SetBrnDbg("YUNATTENDED", setting);
        yError prepared(13164, 1);
        uint16_t flag = yError::UnattendedFlag();
        // The profile now contradicts the flag, so a report that read the setting again and kept
        // it would be caught below.
        SetBrnDbg("YUNATTENDED", setting[0] == '0' ? "1" : "0");
        Answers({"OK"});
        yError bad(13539, 0);
        EXPECT_EQ(yError::UnattendedFlag(), flag);
    }
}

// When attended, 9979 sets the result to 2, 9980 is handled but leaves it at 3, and 9981 is not
// handled. When unattended, both commands tried are handled with 2, even 3, the cancel value.
TEST_F(YErrorTest, CommandsReachingTheErrorObject) {
    struct Case {
        const char* unattended;
        uint16_t command;
        int16_t handled;
        int16_t result; // the director's result afterwards (3 before)
    } cases[] = {
        {"0", 9979, 1, 2}, {"0", 9980, 1, 3}, {"0", 9981, 0, 3}, {"1", 9981, 1, 2}, {"1", 3, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SetBrnDbg("YUNATTENDED", c.unattended);
        yError e(13164, 1);
        EXPECT_EQ(e.OnCommand(c.command, 0, 0, 0), c.handled);
        EXPECT_EQ(e.Result(), c.result);
    }
}

// The loaded list replaces the texts the constructor chose for 13164. Label 2 can be read although
// the count is 2, so the count does not limit the labels. 13164 suits the constructor but has no
// list in this module.
TEST_F(YErrorTest, TextsFromTheClientsModule) {
    yError e(13164, 1);
    e.LoadTextsFromModule(13500);
    EXPECT_STREQ(e.Caption().Text(), "Client Message");
    EXPECT_STREQ(e.Text().Text(), "A client text.");
    EXPECT_STREQ(e.Label(0).Text(), "Fine");
    EXPECT_STREQ(e.Label(1).Text(), "Second");
    EXPECT_STREQ(e.Label(2).Text(), "Again");
    EXPECT_EQ(e.ButtonCount(), 2);
    EXPECT_THROW(e.LoadTextsFromModule(13164), xResourceNotFound);
}

// The report of the slot set's exception constructs a yError for its id, not quiet.
struct BrnGeneralStandIn {
    uint16_t id;
    void Report() const { yError e(id, 0); }
};

TEST_F(YErrorTest, SlotExceptionReport) {
    Answers({"OK"});
    BrnGeneralStandIn{13288}.Report();
    auto t = Transcript();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["caption"], "Error Message");
    EXPECT_EQ(t[0]["text"],
              std::string("Notification resources are exhauseted. The requested operation can not "
                          "continue. (13288)"));
    // ButtonCount is 0 for this id, yet the box that appears has one button.
    ASSERT_EQ(t[0]["buttons"].size(), 1u);
    EXPECT_EQ(t[0]["buttons"][0]["label"], "OK");
}

} // namespace
