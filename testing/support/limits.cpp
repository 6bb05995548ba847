/*
 * Sets the soft file-size limit in the constructor and puts the saved one back in the destructor,
 * leaving the hard limit alone.
 */
#include "testing/support/limits.h"

#include <sys/resource.h>

namespace kittest {

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    saved_ = r.rlim_cur;
    r.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = saved_;
    ::setrlimit(RLIMIT_FSIZE, &r);
}

} // namespace kittest
