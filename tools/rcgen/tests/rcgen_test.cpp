// The table generator refuses bad sources with the file and line, and writes no table.
#include <gtest/gtest.h>

#include <string>

#include "testing/support/dirs.h"
#include "testing/support/run.h"

namespace {

// Runs the generator as a separate program on small sources, one row of the table at a time, and
// checks its exit status, its output and whether a table file appeared. A row supplies a
// module-definition file, a resource source or both. The loop writes them into a temporary
// directory made anew for that row, so a t.cpp found there comes from that run alone. A row with a
// null error is a good source and takes the shorter set of checks.
struct Case {
    const char* def; // a module-definition file, or null
    const char* rc;  // a resource source, or null
    int line;        // of the error; 0: the source is good
    const char* error;
};

const Case kCases[] = {
    {nullptr, "STRING 1 \"a\"\nSTRING 2 \"\\xZZ\"\n", 2, "bad \\x escape"},
    {nullptr, "# c\n\nSTRING 2 \"\\x4Z\"\n", 3, "bad \\x escape"},
    {nullptr, "STRING 2 \"\\x-1\"\n", 1, "bad \\x escape"},
    {nullptr, "STRING 2 \"\\x4\"\n", 1, "bad \\x escape"},
    {nullptr, "STRING 2 \"\\q\"\n", 1, "unknown escape"},
    {nullptr, "RESOURCE 300 1\nu16 0x1g\nEND\n", 2, "number expected: 0x1g"},
    {nullptr, "RESOURCE 300 1\nu8 12abc\nEND\n", 2, "number expected: 12abc"},
    {nullptr, "RESOURCE 300 1\nu32 99999999999999999999\nEND\n", 2, "number expected"},
    {nullptr, "RESOURCE 300 1\nbytes 0a zz\nEND\n", 2, "hexadecimal byte expected: zz"},
    {nullptr, "RESOURCE 300 1\nbytes 1g\nEND\n", 2, "hexadecimal byte expected: 1g"},
    {nullptr, "RESOURCE 300 1\nbytes 100\nEND\n", 2, "hexadecimal byte expected: 100"},
    {nullptr, "STRINGLIST 5\n7x \"a\"\nEND\n", 2, "string id expected: 7x"},
    {nullptr, "STRINGLIST 5x\nEND\n", 1, "list number or name expected: 5x"},
    {"EXPORTS\n  Alpha @1\n  Beta @12abc\n", nullptr, 3, "ordinal expected: @12abc"},
    {"EXPORTS\n  Alpha @-1\n", nullptr, 2, "ordinal expected: @-1"},
    {"EXPORTS\n  Alpha @0x10\n", nullptr, 2, "ordinal expected: @0x10"},
    // Good sources.
    {"EXPORTS\n  Alpha @12\n",
     "STRING 2 \"\\x41\\x7a\\t\"\nRESOURCE 300 1\nu16 0x1F -0\nbytes 0a "
     "FF\nEND\n",
     0, nullptr},
};

TEST(Rcgen, BadNumbersAndEscapesAreErrorsWithTheirLine) {
    for (const Case& c : kCases) {
        kittest::TempDir dir("rcgen");
        std::vector<std::string> args{"--module", "T.DLL", "--out", dir.Host("t.cpp")};
        std::string file;
        if (c.def) {
            dir.Write("t.def", c.def);
            file = dir.Host("t.def");
            args.insert(args.end(), {"--def", file});
        }
        if (c.rc) {
            dir.Write("t.rc", c.rc);
            file = dir.Host("t.rc");
            args.insert(args.end(), {"--rc", file});
        }
        kittest::RunResult r = kittest::RunProgram(RCGEN, args);
        // Shows the source and the generator's output beside a failed check. A row needs at least
        // one source, since a std::string cannot be built from null.
        SCOPED_TRACE(std::string(c.def ? c.def : c.rc) + "\n" + r.output);
        if (!c.error) {
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(dir.Exists("t.cpp"));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        // Searching backwards from position 0 can match only at the start, so the output must
        // begin with the path and line. Here file is the last source written.
        EXPECT_EQ(r.output.rfind(file + ":" + std::to_string(c.line) + ": ", 0), 0u);
        EXPECT_NE(r.output.find(c.error), std::string::npos);
        EXPECT_FALSE(dir.Exists("t.cpp"));
    }
}

} // namespace
