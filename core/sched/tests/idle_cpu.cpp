// A process whose only work is a 10-second sleep blocks in the loop instead of spinning.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>

#include "core/module/registry.h"
#include "core/sched/scheduler.h"
#include "framework/application.h"
#include "win16/kernel.h"
#include "win16/user.h"

namespace {

// Measures processor time against wall time while the application loop waits for one sleeping
// chore. The chore sleeps on its first run and quits the loop when the time-out reaches it, which
// lets Run return so that both clocks can be compared.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

class TimedSleeper : public yMsgChore {
public:
    int32_t Run(int32_t data, uint16_t* status) override {
        // The second run, after the time-out. The quit message carries 0, the value the test
        // expects from app.Run.
        if (data == RESERVED_VALUE_FOR_TIMEOUT) {
            timedOut = true;
            PostQuitMessage(0);
            status[0] = CHORE_DONE;
            return data;
        }
        timeout = 10000;
        // The time-out counts from this moment, so the start must be set on the run that goes to
        // sleep.
        sleepStart = GetTickCount();
        status[0] = CHORE_SLEEP;
        return data;
    }
    static inline bool timedOut = false;
};

TEST(IdleScheduler, TenSecondSleepLeavesTheProcessAlmostIdle) {
    cApplication app("idle", 0, "");
    SetApplication(&app);
    CreateSchedulers(&app);
    GetScheduler()->AddChore(new TimedSleeper);
    double cpu0 = CpuSeconds(), wall0 = WallSeconds();
    EXPECT_EQ(app.Run(), 0);
    double cpu = CpuSeconds() - cpu0, wall = WallSeconds() - wall0;
    EXPECT_TRUE(TimedSleeper::timedOut);
    // Over about 10 seconds of wall time this allows about half a second of processor time, which
    // a spinning loop would far exceed.
    EXPECT_LT(cpu, 0.05 * wall) << "cpu " << cpu << " s in " << wall << " s";
    DestroySchedulers(&app);
    SetApplication(nullptr);
}

} // namespace
