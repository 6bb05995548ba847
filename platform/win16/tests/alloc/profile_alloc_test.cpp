// The allocations of a profile parse, counted by a replaced global operator new: a file of many
// keys costs no more allocations than a file of few.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "../profile_fixture.h"

namespace {
size_t g_allocations = 0;
} // namespace

void* operator new(size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

class ProfileAllocations : public ProfileFixture {
protected:
    // Allocations of one key list of a file just rewritten with `keys` keys, so that the
    // list parses it afresh.
    size_t ParseOf(int keys, int sections) {
        std::string file;
        for (int s = 0; s < sections; ++s) {
            file += "[S" + std::to_string(s) + "]\r\n";
            for (int i = 0; i < keys / sections; ++i)
                file += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
        }
        file += "[S0]\r\nLater=1\r\n"; // a later duplicate: ignored
        std::vector<char> buf(1 << 21);
        Put(file);
        size_t before = g_allocations;
        int n = win16::profile::GetString(path_, "S0", nullptr, nullptr, buf.data(),
                                          static_cast<int>(buf.size()));
        size_t used = g_allocations - before;
        EXPECT_GT(n, 0);
        return used;
    }
};

TEST_F(ProfileAllocations, DoNotGrowWithTheKeyCount) {
    ParseOf(100, 1); // the first read of a path also makes its cache entry
    for (int sections : {1, 100}) {
        SCOPED_TRACE(std::to_string(sections) + " sections");
        size_t few = ParseOf(100, sections), many = ParseOf(50000, sections);
        EXPECT_EQ(many, few);
        EXPECT_LT(many, 20u);
    }
}

} // namespace
