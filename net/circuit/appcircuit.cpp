// The application circuit.
#include "net/circuit/appcircuit.h"

#include "core/module/registry.h"
#include "core/sched/scheduler.h"
#include "net/session/session.h"

DEFINE_CLASS_IDENTITY(yCircuit, yServer)

yCircuit::yCircuit(uint16_t appId) : yServer(0), appId_(appId) {}

yCircuit::~yCircuit() {
    if (manager_) manager_->SetCircuit(nullptr);
}

void yCircuit::Open(yCircuitCallback* cb) {
    yServer::Open(cb);
    // On a repeated Open, the earlier manager is detached before its pointer is replaced.
    if (manager_) manager_->SetCircuit(nullptr);
    // LocalPort is read only after the base Open, which binds the socket.
    manager_ = new yApplicationManager(appId_, LocalPort());
    manager_->SetCircuit(this);
    GetScheduler()->AddChore(manager_);
}
