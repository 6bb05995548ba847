// The fake modem answers as a Hayes modem does: the kit's commands accepted, any other refused,
// echo, result codes and quiet as the commands set them, and the network's echo online.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem_fixture.h"
#include "win16/comm.h"

namespace {

using modemtest::ModemTest;

class FakeModem : public ModemTest {
protected:
    // Sends bytes and gives what came back within a while.
    std::string Exchange(const std::string& bytes, int waitMs = 120) {
        if (WriteComm(1, bytes.data(), static_cast<int>(bytes.size())) !=
            static_cast<int>(bytes.size()))
            ADD_FAILURE() << "not written: " << bytes;
        kittest::SleepMs(waitMs);
        std::string got;
        char buf[256];
        for (int n; (n = ReadComm(1, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
};

TEST_F(FakeModem, AnswersCommandsAsAHayesModemDoes) {
    StartModem({"guard=100", "online.echo=1", "password.echo=1"});
    ASSERT_EQ(OpenComm("COM2", 256, 128), 1);
    struct Step {
        const char* send;
        const char* reply;
    } steps[] = {
        {"ATS0=0Q0V1&C1&D2&Q0&K4M1L1\r", "ATS0=0Q0V1&C1&D2&Q0&K4M1L1\r\r\nOK\r\n"},
        {"AT&FM1L1\r", "AT&FM1L1\r\r\nOK\r\n"},
        {"AT&F1E0\r", "AT&F1E0\r\r\nOK\r\n"},
        {"ATE1\r", "\r\nOK\r\n"},
        {"ATQ9Z&&\r", "ATQ9Z&&\r\r\nERROR\r\n"},
        {"At\r", "At\r\r\nERROR\r\n"},
        {"ATB\r", "ATB\r\r\nERROR\r\n"},
        {"ATO\r", "ATO\r\r\nERROR\r\n"}, // not on line
        {"ATV0\r", "ATV0\r0\r"},
        {"ATB\r", "ATB\r4\r"},
        {"ATV1E0\r", "ATV1E0\r\r\nOK\r\n"},
        {"at\r", "\r\nOK\r\n"},
        {"ATQ1\r", ""},
        {"ATB\r", ""},
        {"ATQ0\r", "\r\nOK\r\n"},
        {"ATDT9*70555-1234\r", "\r\nCONNECT 9600\r\n"},
        // On line the network echoes what it gets, the password too.
        {"@D\r", "@D\r\r\n\r\nTERMINAL="},
        {"\r", "\r\r\n@"},
        {"C VELTRIN,ZXCVBNMA\r", "C VELTRIN,ZXCVBNMA\r\r\nVELTRIN CONNECTED\r\nPASSWORD:"},
        {"QWERTYU\r", "QWERTYU\r\r\nEnter username>"},
    };
    for (const Step& s : steps)
        EXPECT_EQ(Exchange(s.send), s.reply) << s.send;
    // The escape between guard times, back on line, the escape again and the hang-up.
    kittest::SleepMs(150);
    EXPECT_EQ(Exchange("+++", 250), "+++\r\nOK\r\n");
    EXPECT_EQ(Exchange("ATO\r"), "\r\nCONNECT 9600\r\n");
    kittest::SleepMs(150);
    EXPECT_EQ(Exchange("+++", 250), "+++\r\nOK\r\n");
    EXPECT_EQ(Exchange("ATH\r"), "\r\nOK\r\n");
    CloseComm(1);
    StopModem();

    std::vector<Entry> r = Record();
    std::vector<std::string> errors;
    for (const std::string& e : Events(r))
        if (e.rfind("bad command ", 0) == 0) errors.push_back(e.substr(12));
    EXPECT_EQ(errors, (std::vector<std::string>{"ATQ9Z&&", "At", "ATB", "ATO", "ATB", "ATB"}));
    // The secrets are masked where they came in and where they went back.
    std::string sent = kittest::ModemSent(r);
    EXPECT_NE(sent.find("C VELTRIN,********\r"), std::string::npos) << sent;
    EXPECT_NE(sent.find("*******\r\r\nEnter"), std::string::npos) << sent;
    ExpectNoSecrets();
}

} // namespace
