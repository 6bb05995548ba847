/*
 * Checks how yMessageBox lays out its button row, sizes its window and picks its result, and how
 * yMsgboxRes bounds its reads. The layout tests build a box and compare its frames with worked
 * numbers; others run it with scripted answers and read the transcript, or call OnCommand
 * directly. Kinds 0 to 5 use the regular templates, while 20000 to 20005 are templates with
 * special contents. A default result of -1 leaves the choice to the box.
 */
#include "core/error/messagebox.h"

#include "box_fixture.h"
#include "core/error/msgboxres.h"
#include "win16/surface.h"

namespace {

using MessageBoxTest = BoxTest;

struct Frame {
    int left, right;
};

std::vector<Frame> Row(const yMessageBox& box) {
    std::vector<Frame> row;
    for (const cPushButton* b : box.Buttons())
        row.push_back({b->Frame().left, b->Frame().right});
    return row;
}

bool operator==(const Frame& a, const Frame& b) {
    return a.left == b.left && a.right == b.right;
}
// GoogleTest finds this by the argument's type and prints "52..94" in a failed comparison instead
// of raw bytes.
void PrintTo(const Frame& f, std::ostream* os) {
    *os << f.left << ".." << f.right;
}

TEST_F(MessageBoxTest, WorkedLayoutExample) {
    // Window 188 wide, prototype 40 wide at 24, "n" 6 wide, labels of 30 and 60.
    Answers({"1"});
    yMessageBox box(20000, -1);
    EXPECT_EQ(box.Margin(), 6);
    EXPECT_EQ(box.PrototypeFrame().left, 24);
    EXPECT_EQ(box.PrototypeFrame().right, 64);
    // Two prototype widths and the gap take 84 of 188, so the row starts at (188 - 84) / 2 = 52.
    // Each button is then as wide as its label plus 6 on both sides, 42 and 72. The second starts
    // 4 after the first, and the window grows by the extra 2 + 32 to 222.
    EXPECT_EQ(Row(box), (std::vector<Frame>{{52, 94}, {98, 170}}));
    EXPECT_EQ(box.Window()->Width(), 222);
    // Answers count from 0, so "1" presses the second button, whose command is 3.
    box.RunBox();
    EXPECT_EQ(box.Result(), 3);
    auto t = Transcript();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["buttons"],
              Json("[{\"label\":\"Alpha\",\"command\":2,\"frame\":[52,26,94,46]},"
                   "{\"label\":\"Disconnect\",\"command\":3,\"frame\":[98,26,170,46]}]"));
    // Placed on the screen: centred, a third of the free height from the top; the transcript
    // gives the whole window, the 222 x 50 client area with its frame and caption.
    EXPECT_EQ(t[0]["frame"], Json("[208,136,432,207]"));
}

TEST_F(MessageBoxTest, OneButtonIsCentred) {
    yMessageBox box(0, -1);
    // One prototype width in the window: (188 - 40) / 2 = 74.
    EXPECT_EQ(Row(box), (std::vector<Frame>{{74, 114}}));
    EXPECT_EQ(box.DefaultResult(), 2);
}

TEST_F(MessageBoxTest, LabelsWiderAndNarrowerThanThePrototype) {
    yMessageBox box(1, -1); // "OK", "Cancel": 52..92, 96..144
    ASSERT_EQ(Row(box), (std::vector<Frame>{{52, 92}, {96, 144}}));
    int width = box.Window()->Width();
    cDynString wide("Much wider label"); // 96 + 12
    ASSERT_EQ(box.SetButtonLabel(0, wide), 1);
    // The first button grows from 40 to 108, so the second button and the window's right edge move
    // by 68 while the row still starts at 52.
    EXPECT_EQ(Row(box), (std::vector<Frame>{{52, 160}, {164, 212}}));
    EXPECT_EQ(box.Window()->Width(), width + 68);
    cDynString narrow("x");
    ASSERT_EQ(box.SetButtonLabel(0, narrow), 1);
    // "x" needs only 6 + 12 = 18, but the prototype's 40 is the lower limit, so the first layout
    // returns exactly.
    EXPECT_EQ(Row(box), (std::vector<Frame>{{52, 92}, {96, 144}}));
    EXPECT_EQ(box.Window()->Width(), width);
    EXPECT_EQ(box.Buttons()[0]->Title(), "x");
    EXPECT_EQ(box.SetButtonLabel(2, narrow), 0);
    EXPECT_EQ(box.SetButtonLabelById(yMessageBox::kButtonView, wide), 1);
    EXPECT_EQ(box.Buttons()[0]->Title(), "Much wider label");
    EXPECT_EQ(box.SetButtonLabelById(yMessageBox::kTextItem, wide), 0);
}

TEST_F(MessageBoxTest, RowWiderThanTheWindowWidensIt) {
    yMessageBox box(20002, -1);
    auto row = Row(box);
    ASSERT_EQ(row.size(), 5u);
    // Centring 216 in 188 would give a negative start, so the row begins at the margin of 10 and
    // the window becomes 216 + 20 = 236 wide.
    EXPECT_EQ(row.front().left, 10);
    EXPECT_EQ(row.back().right, 10 + 5 * 40 + 4 * 4);
    EXPECT_EQ(box.Window()->Width(), 5 * 40 + 4 * 4 + 20);
}

TEST_F(MessageBoxTest, MissingRecordRepeatsThePreviousButton) {
    yMessageBox box(20001, -1);
    ASSERT_EQ(box.Buttons().size(), 2u);
    // GetButton leaves value and label untouched when no record has the number, so the second
    // button keeps what was read for the first.
    EXPECT_EQ(box.Buttons()[1]->Command(), 7);
    EXPECT_EQ(box.Buttons()[1]->Title(), "First");
}

TEST_F(MessageBoxTest, KindsAndTemplates) {
    // 3 and 13647 reach the same template, as kinds 1 to 5 map to 13645 to 13649. A missing
    // template gives a box without buttons.
    struct Case {
        int16_t kind;
        std::vector<uint16_t> commands;
    } cases[] = {
        {0, {2}},          {1, {2, 3}},           {2, {2, 3}},
        {3, {2, 3, 9981}}, {13647, {2, 3, 9981}}, {4, {9982, 9981, 9983}},
        {5, {9981, 3}},    {20003, {}},           {31000, {}}, // no such template
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        yMessageBox box(c.kind, -1);
        std::vector<uint16_t> got;
        for (auto* b : box.Buttons())
            got.push_back(b->Command());
        EXPECT_EQ(got, c.commands);
        for (auto* b : box.Buttons())
            EXPECT_TRUE(b->IsVisible());
    }
}

TEST_F(MessageBoxTest, DefaultResultAndTheNoDialogWord) {
    struct Case {
        int16_t kind;
        int16_t given;
        int16_t result;
    } cases[] = {{1, -1, 2}, {1, 7, 7}, {20003, -1, 3}, {31000, -1, 3}};
    // With this word set, the results come from the constructor: -1 takes the first button's
    // command, or 3 without buttons, and 7 is kept although no button carries it.
    app_->noDialog = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        yMessageBox box(c.kind, c.given);
        box.RunBox();
        EXPECT_EQ(box.Result(), c.result);
    }
    EXPECT_TRUE(Transcript().empty());
}

TEST_F(MessageBoxTest, BoxWithoutButtonsAnswersCancel) {
    // There is no button 0 to press, so the answer goes unmatched and the result is 3.
    Answers({"0"});
    yMessageBox box(20003, -1);
    box.RunBox();
    EXPECT_EQ(box.Result(), 3);
    auto t = Transcript();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["buttons"], Json("[]"));
    EXPECT_EQ(t[0]["answer"], "unmatched");
}

TEST_F(MessageBoxTest, TextSizesTheWindow) {
    // 134 characters, broken between words at 28 a line: six lines of 12.
    cDynString text("Book design not found. Either the data dictionary is not complete for "
                    "this item's type and section, or the item's product is not set.");
    cDynString caption("Viewer Error Message");
    yMessageBox box(caption, text, 0, -1);
    cView* item = box.Item(yMessageBox::kTextItem);
    ASSERT_NE(item, nullptr);
    // At 6 a character, 168 holds the 28 characters of a line.
    EXPECT_EQ(item->Width(), 168);
    EXPECT_EQ(item->Height(), 72);
    EXPECT_EQ(box.Window()->Height(), 72 + 38);
    EXPECT_EQ(box.Window()->Title(), "Viewer Error Message");
    // The buttons' pane keeps its place below the text.
    EXPECT_EQ(box.Buttons()[0]->FrameIn(box.Window()).top, 86);
}

TEST_F(MessageBoxTest, EveryTemplatesButtonsLieInsideTheWindowBelowItsCaption) {
    // Words of 20 letters: one a line at 28 characters a line.
    const std::string word(20, 'w');
    const struct {
        const char* what;
        std::string text;
        int height;
    } texts[] = {{"one line", "Short.", 12},
                 {"five lines", word + " " + word + " " + word + " " + word + " " + word, 60}};
    const POINT o = Win16ClientOffset(WS_POPUP | WS_CAPTION);
    for (int16_t kind = 0; kind <= 5; ++kind)
        for (const auto& t : texts) {
            SCOPED_TRACE(std::to_string(kind) + ", " + t.what);
            cDynString caption("c"), text(t.text.c_str());
            yMessageBox box(caption, text, kind, -1);
            ASSERT_EQ(box.Item(yMessageBox::kTextItem)->Height(), t.height);
            ASSERT_FALSE(box.Buttons().empty());
            RECT outer{};
            GetWindowRect(box.Window()->Handle(), &outer);
            int w = outer.right - outer.left, h = outer.bottom - outer.top;
            const win16::Surface* picture = Win16WindowSurface(box.Window()->Handle());
            ASSERT_NE(picture, nullptr);
            for (const cPushButton* b : box.Buttons()) {
                RECT f = b->FrameIn(box.Window());
                EXPECT_EQ(f.top, t.height + 14);
                EXPECT_GE(f.left, 0);
                EXPECT_GE(f.top, 0);
                // Button frames are in client coordinates, while w and h cover the whole window.
                // The width therefore adds both side borders, and the height adds the caption side
                // (o.y) and a bottom border taken to be as thick as a side one (o.x).
                EXPECT_LE(f.right + 2 * o.x, w);
                EXPECT_LE(f.bottom + o.y + o.x, h);
                // All four edges of the button are drawn.
                int l = o.x + f.left, r = o.x + f.right - 1, top = o.y + f.top,
                    bottom = o.y + f.bottom - 1, mx = (l + r) / 2, my = (top + bottom) / 2;
                // Each edge is sampled at its middle. A frame's right and bottom are exclusive,
                // hence the - 1 above.
                for (POINT p : {POINT{static_cast<int16_t>(l), static_cast<int16_t>(my)},
                                POINT{static_cast<int16_t>(r), static_cast<int16_t>(my)},
                                POINT{static_cast<int16_t>(mx), static_cast<int16_t>(top)},
                                POINT{static_cast<int16_t>(mx), static_cast<int16_t>(bottom)}})
                    EXPECT_EQ(picture->At(p.x, p.y), RGB(0, 0, 0)) << p.x << "," << p.y;
            }
        }
}

TEST_F(MessageBoxTest, ReplaceTextPlaceholder) {
    cDynString text("Font <%%1> and %%1"), caption("c"), name("Arial");
    yMessageBox box(caption, text, 0, -1);
    // One call fills only the first "%%1" from the left; the second stays for a further call.
    EXPECT_EQ(box.ReplaceTextPlaceholder(name, 1), 1);
    auto* item = dynamic_cast<cDrawText*>(box.Item(yMessageBox::kTextItem));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Text(), "Font <Arial> and %%1");
}

TEST_F(MessageBoxTest, OnlyButtonAndFrameworkCommandsEndTheBox) {
    yMessageBox box(4, -1);
    EXPECT_EQ(box.IsButtonCommand(9983), 1);
    EXPECT_EQ(box.IsButtonCommand(2), 0);
    EXPECT_EQ(box.OnCommand(9983, 0, 0, 0), 1);
    EXPECT_EQ(box.Result(), 9983);
    // 2 is none of this box's buttons, yet OnCommand takes it and makes it the result; 9979 is
    // refused with 0.
    EXPECT_EQ(box.OnCommand(2, 0, 0, 0), 1);
    EXPECT_EQ(box.Result(), 2);
    EXPECT_EQ(box.OnCommand(9979, 0, 0, 0), 0);
}

TEST_F(MessageBoxTest, TemplateReadsAreBounded) {
    cModule module(Win16ProgramInstance());
    yMsgboxRes cut(module, 20004);
    int16_t count = 0;
    ASSERT_EQ(cut.GetButtonCount(&count), 1);
    EXPECT_EQ(count, 1); // the count says 5, one record is there
    cDynString caption;
    ASSERT_EQ(cut.GetCaption(&caption), 1);
    EXPECT_EQ(caption.Length(), 63);
    uint16_t value = 99;
    cDynString label("keep");
    EXPECT_EQ(cut.GetButton(1, &value, &label), 0);
    EXPECT_EQ(value, 99);
    EXPECT_STREQ(label.Text(), "keep");
    EXPECT_EQ(cut.GetButton(0, nullptr, &label), 0);
    EXPECT_EQ(cut.GetButton(0, &value, &label), 1);
    EXPECT_EQ(value, 2);

    yMsgboxRes shortRes(module, 20005);
    // This template is shorter than the fixed part, so both reads refuse it, and a box built from
    // it behaves like one without buttons.
    EXPECT_EQ(shortRes.GetButtonCount(&count), 0);
    EXPECT_EQ(shortRes.GetText(&caption), 0);
    yMessageBox box(20005, -1);
    EXPECT_TRUE(box.Buttons().empty());
    EXPECT_EQ(box.DefaultResult(), 3);
}

} // namespace
