// The read and write chores of a circuit: they move one message at a time between the
// caller's buffer and the socket, in as many runs as the stack needs, never blocking.
#pragma once

#include <cstdint>

#include "net/task/task.h"

class yLowCircuit;
class ySocket;

// What both chores share: the link to the circuit, the current transfer and the states.
class yCircuitChore : public yCircuitTask {
public:
    ~yCircuitChore() override; // the circuit forgets the chore

    // Takes the transfer; an armed chore is woken to run it, a running one continues with it.
    void Start(yCircuitCallback* cb, void* buffer, int16_t size);
    void Process(int32_t data, uint16_t* status) final;
    // The circuit is going: the chore forgets it and any transfer.
    void Unlink();
    // The circuit was closed: the current transfer is dropped unreported.
    void Cancel();

    bool Busy() const { return busy_; }
    // How often the chore napped because the socket could move nothing.
    uint32_t Naps() const { return naps_; }

protected:
    yCircuitChore(yLowCircuit* circuit, uint16_t transferState);

    // One transfer step; ends with Progress or Finish.
    virtual void Transfer(uint16_t* status) = 0;
    virtual uint16_t& PendingFlag() = 0;
    virtual void Report(int16_t status, int16_t size, void* buffer) = 0;
    virtual void OnStart() {}

    // After a step that moved result bytes and left some to move.
    void Progress(int16_t result, uint16_t* status);
    // Counts the payload bytes a socket call moved; a failure ends the transfer (false).
    bool Moved(int16_t result, uint16_t* status);
    // Ends the transfer and reports it; a transfer started from the report runs next.
    void Finish(int16_t result, int16_t size, void* buffer, uint16_t* status);

    yLowCircuit* circuit_;
    ySocket* socket_;
    int16_t size_ = 0;
    uint8_t* buffer_ = nullptr;
    int16_t lastResult_ = 0;
    int16_t done_ = 0;

private:
    void ArmAndSleep(uint16_t* status);

    uint16_t transferState_;
    bool busy_ = false;
    uint32_t naps_ = 0;
};

class yReadChore : public yCircuitChore {
public:
    explicit yReadChore(yLowCircuit* circuit);
    ~yReadChore() override;
    DECLARE_CLASS_IDENTITY()

protected:
    void Transfer(uint16_t* status) override;
    uint16_t& PendingFlag() override;
    void Report(int16_t status, int16_t size, void* buffer) override;
};

class yWriteChore : public yCircuitChore {
public:
    explicit yWriteChore(yLowCircuit* circuit);
    ~yWriteChore() override;
    DECLARE_CLASS_IDENTITY()

    uint16_t prefixPending = 0;

protected:
    void Transfer(uint16_t* status) override;
    uint16_t& PendingFlag() override;
    void Report(int16_t status, int16_t size, void* buffer) override;
    void OnStart() override;

private:
    // A message of at most this size goes out with its length in one send.
    static constexpr int16_t kStaged = 4096;

    uint8_t prefix_[2] = {0, 0};
    int16_t prefixSent_ = 0;
    uint8_t stage_[2 + kStaged];
};
