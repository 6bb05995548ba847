// Limits that the programs a test starts inherit.
#pragma once

#include <cstdint>

namespace kittest {

// While it lives, files this process and the programs it starts write cannot grow past bytes
// (a write past it fails as on a full disk).
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    uint64_t saved_;
};

} // namespace kittest
