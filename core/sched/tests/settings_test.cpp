// The idle scheduler's [Sched] settings.
#include <gtest/gtest.h>

#include "core/sched/scheduler.h"
#include "sched_fixture.h"
#include "testing/support/clock.h"

namespace {

// A quantum of 0, a negative one or text all come out as 1, so the scheduler never gets a quantum
// below 1 here. A period of 0 written in the profile is kept as 0, and 100 stands in only when the
// key is missing.
TEST(SchedSettings, QuantumPeriodAndIntervalFromTheProfile) {
    struct Case {
        const char* section;
        uint32_t quantum;
        uint16_t period;
        int32_t interval;
    } cases[] = {
        {"[Sched]\r\n", 1, 100, 150},
        {"[Sched]\r\nq=7\r\nlsf=20\r\nIvl=300\r\n", 7, 20, 300},
        {"[Sched]\r\nq=0\r\nlsf=0\r\n", 1, 0, 150},
        {"[Sched]\r\nq=abc\r\n", 1, 100, 150},
        {"[Sched]\r\nq=-3\r\n", 1, 100, 150},
    };
    schedtest::TempDir dir;
    kittest::FrozenClock clock;
    for (const Case& c : cases) {
        dir.Write("vl1.ini", c.section);
        cIniFile ini(dir.Dos("vl1.ini").c_str());
        SetIniFile(&ini);
        yAsynScheduler s;
        EXPECT_EQ(s.GetQuantum(), c.quantum) << c.section;
        EXPECT_EQ(yAsynScheduler::ReadStatsPeriod(), c.period) << c.section;
        EXPECT_EQ(yAsynScheduler::ReadInterval(), c.interval) << c.section;
        // A statistics period of 0 skips the statistics; the scheduler still runs chores.
        s.AddChore(new yMsgChore);
        s.Run();
        EXPECT_EQ(s.Stats().completions, 1);
        // The registered pointer refers to a local of this loop pass, so it is cleared before ini
        // is destroyed.
        SetIniFile(nullptr);
    }
    yAsynScheduler none; // no profile registered: the defaults
    EXPECT_EQ(none.GetQuantum(), 1u);
}

} // namespace
