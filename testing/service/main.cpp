// vl1service: the online service played on the loopback network, for tests and the demo.

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "config.h"
#include "service.h"

namespace {

// Runs the service as one process: it reads the settings, opens the transcript, starts the
// service, prints the bound port and stays in Run until that returns. Exit status 2 means bad
// settings or an unwritable transcript, 1 a failed start, 0 a finished run or a request for help.
svc::Service* g_service = nullptr;

void OnSignal(int) {
    if (g_service) g_service->Stop();
}

} // namespace

int main(int argc, char** argv) {
    svc::Config config;
    try {
        std::string help;
        if (!svc::ParseCommandLine(argc, argv, config, help)) {
            std::fputs(help.c_str(), stdout);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vl1service: %s (see --help)\n", e.what());
        return 2;
    }
    svc::Transcript transcript;
    if (!transcript.Open(config.transcript)) {
        std::fprintf(stderr, "vl1service: cannot write the transcript %s\n",
                     config.transcript.c_str());
        return 2;
    }
    svc::Service service(config, transcript);
    std::string error;
    if (!service.Start(error)) {
        std::fprintf(stderr, "vl1service: %s\n", error.c_str());
        return 1;
    }
    // The pointer is set before the handlers are installed and cleared once Run returns, so a late
    // signal finds null and does nothing.
    g_service = &service;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Tests and scripts wait for this line to learn the port.
    std::printf("vl1service listening on udp %s:%u\n", config.host.c_str(), service.udp_port());
    std::fflush(stdout);
    service.Run();
    g_service = nullptr;
    return 0;
}
