// The message catalogue as it is built into the core library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error/placeholder.h"
#include "framework/module.h"
#include "framework/strlist.h"
#include "win16/module.h"

namespace {

HINSTANCE Core() {
    return GetModuleHandle("CORESVC.DLL");
}

// Copies the raw resource bytes into a vector so that whole images compare with ==. A list that is
// not found gives an empty vector, which equals none of the expected images.
std::vector<BYTE> Image(uint16_t list) {
    DWORD size = 0;
    const BYTE* p = cModule(Core()).FindResource(RT_STRINGLIST, list, &size);
    return p ? std::vector<BYTE>(p, p + size) : std::vector<BYTE>();
}

// Builds an expected image: header bytes, then the texts with their terminators, then zeros up to
// padded. For list 13164 that is 6 + 17 = 23 bytes filled up to 32. padded must not be below the
// filled length, since resize would then cut the texts.
std::vector<BYTE> Bytes(std::initializer_list<int> head, const std::string& texts, size_t padded) {
    std::vector<BYTE> v(head.begin(), head.end());
    v.insert(v.end(), texts.begin(), texts.end());
    v.resize(padded, 0);
    return v;
}

TEST(Catalogue, ByteImages) {
    // The image starts with a little-endian count, here 1, then one pair per string: id 0x33BE =
    // 13246 and the offset 6 of its text, counted from the start of the image.
    EXPECT_EQ(Image(13164), Bytes({0x01, 0x00, 0xBE, 0x33, 0x06, 0x00},
                                  std::string("Data file error.") + '\0', 32));
    std::string t13185 = std::string("Disconnect") + '\0' +
                         "Your connection has not been used in %%1 minutes.  Do you want to "
                         "stay connected?" +
                         '\0' + "Stay Connected" + '\0' + "Disconnect" + '\0';
    EXPECT_EQ(Image(13185), Bytes({0x04, 0x00, 0xBD, 0x33, 18, 0, 0xBE, 0x33, 29, 0, 0xBF, 0x33,
                                   111, 0, 0xC0, 0x33, 126, 0},
                                  t13185, 144));
    // The header takes 2 + 4 * 4 = 18 bytes, so the first text lies at 18 and the second at 18 +
    // 11 = 29. The last one ends at 137, and 7 zeros fill the image to 144.
    EXPECT_EQ(18 + t13185.size(), 137u);
    // Strings 13245 to 13249 are present but empty, each a lone terminator at 42 to 46; the header
    // takes 2 + 10 * 4 = 42 bytes.
    std::string t13244 = std::string(5, '\0') + "Error Message" + '\0' +
                         "A general error has occurred." + '\0' + "OK" + '\0' + "Cancel" + '\0' +
                         "Retry" + '\0';
    const int offsets[10] = {42, 43, 44, 45, 46, 47, 61, 91, 94, 101};
    std::vector<BYTE> head = {10, 0};
    for (int i = 0; i < 10; ++i) {
        int id = 13245 + i;
        head.insert(head.end(), {BYTE(id & 0xFF), BYTE(id >> 8), BYTE(offsets[i]), 0});
    }
    std::vector<BYTE> want(head);
    want.insert(want.end(), t13244.begin(), t13244.end());
    want.resize(112, 0);
    EXPECT_EQ(Image(13244), want);
}

// The numbered lists: exactly these resource numbers.
TEST(Catalogue, NumberedAndNamedLists) {
    const std::pair<int, int> ranges[] = {
        {13035, 13101}, {13136, 13148}, {13150, 13150}, {13164, 13185},
        {13190, 13244}, {13255, 13300}, {13344, 13353}, {13364, 13367},
        {13374, 13376}, {13394, 13411}, {13415, 13415}, {13465, 13465},
        {13498, 13504}, {13506, 13508}, {13511, 13523}, {13538, 13538}};
    std::vector<int> want;
    for (auto [a, b] : ranges)
        for (int i = a; i <= b; ++i)
            want.push_back(i);
    std::vector<int> numbered;
    std::vector<std::string> named;
    const Win16ModuleInfo* info = Win16ModuleTable(Core());
    ASSERT_NE(info, nullptr);
    for (size_t i = 0; i < info->resourceCount; ++i) {
        const Win16Resource& r = info->resources[i];
        if (r.type != RT_STRINGLIST) continue;
        if (r.name)
            named.push_back(r.name);
        else
            numbered.push_back(r.id);
    }
    EXPECT_EQ(numbered.size(), 265u);
    // Compares order as well as content: the table must hold the numbered resources in ascending
    // order.
    EXPECT_EQ(numbered, want);
    EXPECT_EQ(named.size(), 7u);
    EXPECT_EQ(named[0], "ID_RSRC_YERROR_OCCURRED_CLIPBOARD");
}

// Every list is well formed and sorted; texts are printable with one tab in the whole
// catalogue, none longer than 134; placeholders only where the messages expect them.
TEST(Catalogue, EveryListAndText) {
    cModule core(Core());
    int tabs = 0;
    size_t longest = 0;
    std::vector<int> withMarks;
    for (int id = 13035; id <= 13538; ++id) {
        if (!core.HasStringList(static_cast<uint16_t>(id))) continue;
        cMultiStringList list(core, static_cast<uint16_t>(id));
        ASSERT_TRUE(list.Has(13246)) << id;
        for (int16_t s = 13245; s <= 13301; ++s) {
            if (!list.Has(s)) continue;
            cDynString text(300);
            list.Get(s, text);
            std::string t = text.Text();
            longest = std::max(longest, t.size());
            for (char c : t) {
                if (c == '\t')
                    ++tabs;
                else
                    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << id;
            }
            // Adds the list's id once per marked string, so a list with two of them would appear
            // twice and fail the comparison below.
            if (t.find("%%") != std::string::npos) withMarks.push_back(id);
        }
    }
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(longest, 134u);
    EXPECT_EQ(withMarks, (std::vector<int>{13138, 13147, 13185, 13367}));
}

TEST(Catalogue, Lookups) {
    cModule core(Core());
    cMultiStringList l13164(core, 13164), l13185(core, 13185), l13244(core, 13244);
    EXPECT_FALSE(l13164.Has(13245));
    cDynString s;
    EXPECT_THROW(l13164.Get(13245, s), xStringNotFound);
    l13185.Get(13245, s);
    EXPECT_STREQ(s.Text(), "Disconnect");
    // The old content proves that Get replaces it: 13247 of list 13244 is present but empty.
    s.Assign("x");
    l13244.Get(13247, s);
    EXPECT_TRUE(s.IsEmpty());
    for (int id = 13035; id <= 13538; ++id) {
        if (!core.HasStringList(static_cast<uint16_t>(id))) continue;
        EXPECT_EQ(cMultiStringList(core, static_cast<uint16_t>(id)).Has(13301), id == 13300) << id;
    }
    // 13102 lies in the first gap of the numbered ranges. A missing list raises xResourceNotFound,
    // while a missing string in an existing list raised xStringNotFound above.
    EXPECT_FALSE(core.HasStringList(13102));
    EXPECT_THROW(core.LoadListString(13102, 13246, s), xResourceNotFound);
}

TEST(Placeholder, FillsTheFirstMarkFromTheLeft) {
    struct Case {
        const char* text;
        int n;
        const char* with;
        const char* result;
        bool filled;
    } cases[] = {
        {"%%1 has occurred.", 1, "Parse error", "Parse error has occurred.", true},
        {"a %%1 b %%1", 1, "x", "a x b %%1", true},
        {"a %%2 b %%1", 1, "x", "a %%2 b x", true},
        {"no mark", 1, "x", "no mark", false},
        {"%%1", 2, "x", "%%1", false},
        {"%1 %%", 1, "x", "%1 %%", false},
        {"%%%1", 1, "x", "%x", true},
        {"%%1", 1, "", "", true},
    };
    // The rows fix the rules: one mark per call, marks with other numbers skipped, and a text
    // without the mark left unchanged with false returned. In "%%%1" the mark begins at the second
    // percent sign, so the first one stays and the result is "%x".
    for (const Case& c : cases) {
        std::string t = c.text;
        EXPECT_EQ(FillPlaceholder(t, c.with, c.n), c.filled) << c.text;
        EXPECT_EQ(t, c.result) << c.text;
    }
}

} // namespace
