// The dial-up script leaves no copy of the access code or the gateway password in memory it
// frees: this program's operator delete searches every freed block while the script runs.
#include <gtest/gtest.h>

#include <string>

#include "../modem_fixture.h"
#include "core/module/registry.h"
#include "framework/inifile.h"
#include "freed_scan.h"
#include "net/modem/modemsettings.h"

namespace {

using modemtest::ModemTest;

// Longer than a string keeps in itself, so that every copy of them is a block of the heap.
const std::string kLongCode = "PLMOKNIJUHBYGVTFCRDXESZWAQPLMOKNIJUHBYGV";
const std::string kLongPassword = "MNBVCXZLKJHGFDSAPOIUYTREWQMNBVCXZLKJHGFD";

TEST_F(ModemTest, NoFreedBlockHoldsASecret) {
    QuickTimes();
    Profile("X25", "AccessCode", kLongCode.c_str());
    Profile("X25", "Password", kLongPassword.c_str());
    StartModem({"access=" + kLongCode, "password=" + kLongPassword});
    yModemSettings modem(1000, 0);
    // The profile engine may keep vl1.ini's text, which holds them anyway: read it beforehand.
    cStr255 warm;
    GetIniFile()->GetString("X25", "Password", warm);
    const std::vector<std::string> secrets = {kLongCode, kLongPassword};
    freedscan::Watch(secrets);
    int16_t up = modem.DialUp();
    freedscan::Stop();
    EXPECT_EQ(up, 1);
    EXPECT_EQ(freedscan::Hits(), 0) << freedscan::FirstHit();
    StopModem();
    std::vector<std::string> ev = Events(Record());
    EXPECT_NE(std::find(ev.begin(), ev.end(), "password ok"), ev.end());
}

} // namespace
