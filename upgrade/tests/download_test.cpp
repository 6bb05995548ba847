// The download state: the resume record's 58 bytes, when its first line is rewritten, and the
// decision to resume.
#include <gtest/gtest.h>

#include <string>

#include "testing/support/dirs.h"
#include "upgrade/download.h"

namespace {

// Drives DownloadState through its order of calls: open with a data path, set the target, decide
// on resuming, then append pieces. The record file beside the data carries the progress from one
// object to the next, so the tests read it between steps.
const ItemId kId(0x04030201, 0x08070605);

// The record's name replaces the extension of the last path component or adds one; the dot in the
// directory UP.D does not count.
TEST(DownloadState, RecordPathsFollowTheDataPath) {
    struct Case {
        const char* data;
        const char* record;
    } cases[] = {
        {"C:\\UP\\ARCHIVE", "C:\\UP\\ARCHIVE.LOG"},
        {"C:\\UP.D\\ARCHIVE", "C:\\UP.D\\ARCHIVE.LOG"},
        {"C:\\UP\\REFRESHR.DAT", "C:\\UP\\REFRESHR.LOG"},
        {"", "C:\\REFRESHR.LOG"},
    };
    for (const Case& c : cases) {
        DownloadState d;
        d.OpenDownloadState(c.data);
        EXPECT_STREQ(d.RecordPath(), c.record) << c.data;
    }
}

TEST(DownloadState, RecordLayoutAndResume) {
    kittest::TempDir dir("download");
    std::string data = dir.Dos("REFRESHR.DAT");
    {
        // The block ends this object's life before the next one opens the same files; its closing
        // is what records the fourth piece.
        DownloadState d;
        d.OpenDownloadState(data.c_str());
        d.SetDownloadTarget(&kId, 100000, -1, 0x44332211);
        ASSERT_EQ(d.DecideResume(), 0);
        std::string record = dir.Read("REFRESHR.LOG");
        // Numbers are written low byte first, so 0x04030201 becomes 01020304, and the unknown
        // version -1 becomes FFFF. With line ends the five lines take 12 + 12 + 18 + 6 + 10 = 58
        // bytes.
        EXPECT_EQ(record, "0000000000\r\n0000100000\r\n0102030405060708\r\nFFFF\r\n11223344\r\n");
        EXPECT_EQ(record.size(), static_cast<size_t>(DownloadState::kRecordBytes));

        std::string piece(1000, 'x');
        auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
        ASSERT_EQ(d.AppendDownloadData(bytes, 1000), 1000);
        ASSERT_EQ(d.AppendDownloadData(bytes, 1000), 1000);
        EXPECT_EQ(dir.Read("REFRESHR.LOG").substr(0, 10), "0000000000"); // not yet rewritten
        ASSERT_EQ(d.AppendDownloadData(bytes, 1000), 1000);
        EXPECT_EQ(dir.Read("REFRESHR.LOG").substr(0, 12), "0000003000\r\n");
        ASSERT_EQ(d.AppendDownloadData(bytes, 1000), 1000);
    }
    // Closing wrote the count of the fourth piece; a new run resumes there.
    EXPECT_EQ(dir.Read("REFRESHR.LOG").substr(0, 10), "0000004000");
    DownloadState again;
    again.OpenDownloadState(data.c_str());
    // The version may go from unknown to 1, and the last value from 0x44332211 to 0, without
    // losing the download.
    again.SetDownloadTarget(&kId, 100000, 1, 0);
    ASSERT_EQ(again.DecideResume(), 0);
    EXPECT_EQ(again.ResumeOffset(), 4000u);
    EXPECT_EQ(again.BytesSoFar(), 4000u);
    EXPECT_EQ(dir.Read("REFRESHR.LOG").substr(42, 6), "0100\r\n"); // the version now known

    // Another item, or a record that claims more than the file holds, starts afresh.
    DownloadState other;
    other.OpenDownloadState(data.c_str());
    ItemId otherId(9, 9);
    other.SetDownloadTarget(&otherId, 100000, -1, 0);
    ASSERT_EQ(other.DecideResume(), 0);
    EXPECT_EQ(other.ResumeOffset(), 0u);
    EXPECT_FALSE(dir.Exists("REFRESHR.DAT"));
    EXPECT_EQ(dir.Read("REFRESHR.LOG").substr(0, 10), "0000000000");
}

TEST(DownloadState, HexText) {
    char text[17];
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    FormatHexBytes(text, bytes, 8);
    EXPECT_STREQ(text, "0102030405060708");
    uint8_t back[4];
    // Characters that are not hex digits are skipped, the count returned is of bytes parsed, and
    // the rest of the buffer is zeroed.
    EXPECT_EQ(ParseHexBytes(back, "3412 zz ab", 4), 3);
    EXPECT_EQ(back[0], 0x34);
    EXPECT_EQ(back[2], 0xAB);
    EXPECT_EQ(back[3], 0);
}

} // namespace
