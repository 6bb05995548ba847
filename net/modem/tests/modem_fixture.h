// A client with its dial-up files, and either a pseudo-terminal the test plays the modem on
// itself or the fake modem program on the far side of one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/dialup/tests/sets/dialup_fixture.h"
#include "testing/support/modemrecord.h"
#include "testing/support/pty.h"
#include "win16/comm.h"
#include "win16/kernel.h"
#include "win16/testhooks.h"

namespace modemtest {

namespace fs = std::filesystem;

// The same values go into the [X25] profile and the fake modem's scenario, so both ends agree.
// ExpectNoSecrets searches the run's files for them, so they must be text that nothing else
// writes. The dial-up tests expect eight stars for this one and seven for the password, so the
// lengths matter too.
inline constexpr const char* kAccessCode = "ZXCVBNMA";
inline constexpr const char* kPassword = "QWERTYU";

// A test calls either OwnPort or StartModem after SetUp; both point WIN16_COM2 at a device, and
// the port must be opened after that. COM2 has the id 1 in the comm calls.
class ModemTest : public dialtest::DialupTest {
protected:
    void SetUp() override {
        DialupTest::SetUp();
        Put(Dir() / "MODEMS.DB", "[Modems]\r\nHayes Compatible=Hayes\r\n[Hayes]\r\nInit=AT&F\r\n");
        // With these keys the dial command is ATDT9*70555-1234: tone dialling, the outside line,
        // the call-waiting prefix, then the phone number up to its first space.
        Put(Dir() / "SETTINGS.DB", "[Sets]\r\nStandard=Std\r\n[Std]\r\nPrimaryPhone=555-1234 NORTH"
                                   "\r\nDialType=1\r\nSpeed=19200\r\nOutsideLine=9\r\n"
                                   "CallWaiting=*70\r\nModemType=Hayes Compatible\r\n");
        Put(Dir() / "PHONES.DB", "999$5551234$NORTH\r");
        Put(Dir() / "phone144.DB", "999$5551234$NORTH\r");
        Put(Win("SOCKET.INI"), "[SLIP]\r\nCOM=2\r\n");
        Profile("X25", "Host", "VELTRIN");
        Profile("X25", "AccessCode", kAccessCode);
        Profile("X25", "Password", kPassword);
        setenv("WIN16_COMTRACE", (Dir() / "comtrace").c_str(), 1);
        setenv("WIN16_COM2_LINES", (Dir() / "lines").c_str(), 1);
    }
    // The port is closed before the far side goes away. A test that has closed it already gets -1
    // here, which is ignored. The variables live in the process, so they are removed before the
    // next test.
    void TearDown() override {
        Win16FreezeClock(false);
        CloseComm(1);
        StopModem();
        pty_.reset();
        unsetenv("WIN16_COM2");
        unsetenv("WIN16_COMTRACE");
        unsetenv("WIN16_COM2_LINES");
        DialupTest::TearDown();
    }

    // A null value deletes the key. The assertion leaves only this helper, so the calling test
    // goes on after a failure.
    void Profile(const char* section, const char* key, const char* value) {
        ASSERT_TRUE(WritePrivateProfileString(section, key, value, iniDos_.c_str()));
    }
    // [COMM] times that make a conversation quick.
    void QuickTimes() {
        for (const char* k : {"PhonePause", "NetworkPause", "GatewayPause", "ServerPause",
                              "XServerPause", "InitializeDelay", "PhoneDelay", "NetworkDelay",
                              "GatewayDelay", "ServerDelay", "XServerDelay"})
            Profile("COMM", k, "0");
        for (const char* k : {"InitializeTimeout", "PhoneTimeout", "NetworkTimeout",
                              "GatewayTimeout", "ServerTimeout", "ResetTimeout"})
            Profile("COMM", k, "400");
        // The escape waits this long before and after its characters, so a failed step that hangs
        // up lasts at least 400 + 2 * 150 = 700 ms.
        Profile("COMM", "resetPause", "150");
    }

    // The test's own pseudo-terminal as COM2; the test reads and writes its master side.
    void OwnPort() {
        pty_ = std::make_unique<kittest::Pty>();
        setenv("WIN16_COM2", pty_->SlavePath().c_str(), 1);
        // Creates the file empty, so that it holds only the line changes of this test.
        std::ofstream(Dir() / "lines").flush();
    }
    std::string FromPort() { return pty_->Read(); }
    void ToPort(const std::string& bytes) { pty_->Write(bytes); }
    kittest::Pty::Settings PortSettings() const { return pty_->SlaveSettings(); }

    // The fake modem with the given scenario lines.
    void StartModem(const std::vector<std::string>& scenario) {
        fs::path file = Dir() / "scenario";
        std::ofstream out(file);
        out << "link=" << (Dir() / "COM2").string() << "\n"
            << "lines=" << (Dir() / "lines").string() << "\n"
            << "record=" << (Dir() / "record").string() << "\n"
            << "host=VELTRIN\naccess=" << kAccessCode << "\npassword=" << kPassword << "\n";
        // The caller's lines follow the defaults, so a test can give a key again, as HostRefused
        // does with access.
        for (const std::string& s : scenario)
            out << s << "\n";
        // The file must be complete on disk before the modem program starts to read it.
        out.close();
        modem_ = std::make_unique<kittest::Background>(FAKEMODEM,
                                                       std::vector<std::string>{file.string()});
        ASSERT_TRUE(modem_->Started());
        // The link shows that the modem is ready; the wait gives up after 500 turns of 2 ms, about
        // a second.
        for (int i = 0; i < 500 && !fs::is_symlink(Dir() / "COM2"); ++i)
            kittest::SleepMs(2);
        ASSERT_TRUE(fs::is_symlink(Dir() / "COM2"));
        setenv("WIN16_COM2", (Dir() / "COM2").c_str(), 1);
    }
    void StopModem() {
        // Lets TearDown call this again after a test has stopped the modem itself.
        if (!modem_) return;
        // Time for the modem to take in the last bytes the port sent.
        kittest::SleepMs(150);
        modem_.reset();
    }

public:
    using Entry = kittest::ModemEntry;

protected:
    std::vector<Entry> Record() { return kittest::ReadModemRecord(Dir() / "record"); }
    static std::string Received(const std::vector<Entry>& r) { return kittest::ModemReceived(r); }
    static std::vector<std::string> Events(const std::vector<Entry>& r) {
        return kittest::ModemEvents(r);
    }

    // Every file the run wrote: none may hold a secret.
    void ExpectNoSecrets() {
        // The log is closed first so that its last lines are searched too. The two files named
        // here hold the secrets by design and are left out.
        log_->Close();
        EXPECT_EQ(kittest::FilesHolding({Dir()}, {kAccessCode, kPassword}, {"vl1.ini", "scenario"}),
                  std::vector<fs::path>{});
    }

    std::unique_ptr<kittest::Pty> pty_;
    std::unique_ptr<kittest::Background> modem_;
};

} // namespace modemtest
