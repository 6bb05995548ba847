// yCircuit: a stream circuit for one of the service's applications. It listens on a free port
// and sends an application request on the session circuit; the server calls back to it.
#pragma once

#include <cstdint>

#include "net/circuit/circuit.h"

class yApplicationManager;

class yCircuit : public yServer {
public:
    explicit yCircuit(uint16_t appId);
    ~yCircuit() override;
    // Listens, then starts the application request, whatever the listen's outcome.
    void Open(yCircuitCallback* cb) override;

    uint16_t ApplicationId() const { return appId_; }
    yApplicationManager* Manager() const { return manager_; }
    void ManagerGone(yApplicationManager* m) {
        if (manager_ == m) manager_ = nullptr;
    }

    DECLARE_CLASS_IDENTITY()

private:
    yApplicationManager* manager_ = nullptr;
    uint16_t appId_;
};
