// A temporary directory holding one profile file, for the profile tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "profile_engine.h"
#include "testing/support/dirs.h"

// Gives a profile test its own directory and a path inside it, so tests don't share files. A test
// writes raw bytes, calls the profile engine directly or through the two query helpers, then
// compares the returned values, the file's exact bytes or the directory's names. An empty path or
// directory argument means the fixture's own.
class ProfileFixture : public testing::Test {
protected:
    // The lock wait is set through a free function and outlives the fixture object, so a value
    // changed by one test must not reach the next.
    void TearDown() override { win16::profile::SetLockWait(5000); }

    void Put(const std::string& bytes, const std::string& path = {}) const {
        std::ofstream(path.empty() ? path_ : path, std::ios::binary) << bytes;
    }
    std::string Bytes(const std::string& path = {}) const {
        std::ifstream in(path.empty() ? path_ : path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::set<std::string> Listing(const std::string& dir = {}) const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? dir_ : dir))
            names.insert(e.path().filename().string());
        return names;
    }
    // The count returned and the text copied.
    std::pair<int, std::string> Get(const char* section, const char* key, const char* def,
                                    int size) const {
        // The '#' fill holds no zero byte, so the text ends where GetString put its terminator.
        std::vector<char> buf(static_cast<size_t>(size) + 8, '#');
        int n = win16::profile::GetString(path_, section, key, def, buf.data(), size);
        return {n, std::string(buf.data())};
    }
    // A key or section list as returned: the count and the names before it.
    std::vector<std::string> List(const char* section, int size, int* count) const {
        std::vector<char> buf(static_cast<size_t>(size), '#');
        *count = win16::profile::GetString(path_, section, nullptr, nullptr, buf.data(), size);
        std::vector<std::string> names;
        // Steps over a name and its terminator: for "ab\0c\0" with count 5, i goes 0, 3, 5 and two
        // names result.
        for (int i = 0; i < *count; i += static_cast<int>(names.back().size()) + 1)
            names.emplace_back(buf.data() + i);
        return names;
    }

    kittest::TempDir tmp_{"profile"};
    std::string dir_ = tmp_.Host();
    std::string path_ = tmp_.Host("vl1.ini");
};
