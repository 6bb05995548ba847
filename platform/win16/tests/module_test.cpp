// Registration of module tables: a table the platform could not use safely is refused.
#include <gtest/gtest.h>

#include "win16/kernel.h"
#include "win16/module.h"

namespace {

// Module tables, good and malformed, are offered for registration, and the test checks whether
// each gets an instance handle. The platform knows a table by its address, so an info structure
// has to outlive its registration. The second test lets a registrar go out of scope and counts
// calls of the exit entry.
int Entry() {
    return 1;
}

// The tests pass a count of 1, so the closing row of nulls is not part of the table.
const Win16Export kExports[] = {{1, "One", reinterpret_cast<FARPROC>(&Entry)},
                                {0, nullptr, nullptr}};
const Win16Export kNamelessExport[] = {{1, nullptr, reinterpret_cast<FARPROC>(&Entry)}};
const BYTE kBytes[] = {1, 2};
const Win16Resource kResources[] = {{6, 1, kBytes, 2}};
const Win16Resource kNoBytes[] = {{6, 1, nullptr, 2}};

TEST(ModuleTable, RegistrationRefusesTablesThatCannotBeUsed) {
    struct Case {
        const char* what;
        Win16ModuleInfo info;
        bool accepted;
    } cases[] = {
        {"good", {"GOOD.DLL", false, kExports, 1, kResources, 1}, true},
        {"empty lists", {"EMPTY.DLL", false, nullptr, 0, nullptr, 0}, true},
        {"null name", {nullptr, false, kExports, 1, kResources, 1}, false},
        {"empty name", {"", false, kExports, 1, kResources, 1}, false},
        {"null exports, count 3", {"BAD.DLL", false, nullptr, 3, kResources, 1}, false},
        {"null resources, count 2", {"BAD.DLL", false, kExports, 1, nullptr, 2}, false},
        {"export without a name", {"BAD.DLL", false, kNamelessExport, 1, nullptr, 0}, false},
        {"resource without bytes", {"BAD.DLL", false, nullptr, 0, kNoBytes, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HINSTANCE h = Win16RegisterModule(&c.info, nullptr);
        EXPECT_EQ(h != 0, c.accepted);
        // A refused table must leave no trace: h is 0 then, and the lookup by address has to give
        // 0 as well.
        EXPECT_EQ(Win16ModuleInstance(&c.info), h);
        if (h) {
            // Export names match without regard to case, "one" finding "One". The table with empty
            // lists registers too but finds nothing.
            EXPECT_EQ(GetProcAddress(h, "one"), c.info.exportCount ? kExports[0].proc : nullptr);
            Win16UnregisterModule(&c.info);
        }
    }
    EXPECT_EQ(Win16RegisterModule(nullptr, nullptr), 0);
}

// Counts over the whole process and is never reset.
int g_exits = 0;

void CountExit() {
    ++g_exits;
}

// The registrar of a module's table leaves with the module (at FreeLibrary or at the process's
// end) and runs the table's exit entry once as it goes.
TEST(ModuleTable, UnregisteringRunsTheExitEntryOnce) {
    // Declared outside the block so that it outlives the registrar and can still be looked up
    // afterwards.
    Win16ModuleInfo info{"EXITS.DLL", false, nullptr, 0, nullptr, 0, &CountExit};
    {
        Win16ModuleRegistrar registrar(&info);
        EXPECT_NE(Win16ModuleInstance(&info), 0);
        EXPECT_EQ(g_exits, 0);
    }
    EXPECT_EQ(g_exits, 1);
    EXPECT_EQ(Win16ModuleInstance(&info), 0);
    Win16UnregisterModule(&info);
    EXPECT_EQ(g_exits, 1) << "a module that is gone exits no more";
}

} // namespace
