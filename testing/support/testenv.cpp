// Linked into every test program: the fixed font metric and no display, unless a test sets
// them itself, so that layouts do not depend on the host's fonts and no box waits for a person.
#include <stdlib.h>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        ::setenv("WIN16_FONTS", "none", 1);
        ::unsetenv("DISPLAY");
    }
} g_testEnvironment;

} // namespace
