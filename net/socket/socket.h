// ySocket: the socket a circuit talks through, and yCommEventHandler, the comm-scheduler chore
// that turns the socket's events (message 0x0602) into completions of the circuit.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sched/chore.h"
#include "framework/object.h"
#include "win16/types.h"

class yCommEventHandler;
class yCircuitCallback;
class yLowCircuit;

inline constexpr uint16_t kSocketStream = 1;
inline constexpr uint16_t kSocketDatagram = 2;

// The library's own close event, posted by a socket's Close to its handler.
inline constexpr uint16_t kEventLibraryClose = 255;

class ySocket : public cObject {
public:
    explicit ySocket(yLowCircuit* owner);
    // Whether an incoming connection from address (network order) may be accepted: once the
    // comm subsystem knows its server, only the server's addresses may call back.
    static bool PeerAllowed(uint32_t address);
    // Every handler that still serves the socket loses it and is ended.
    ~ySocket() override;
    ySocket(const ySocket&) = delete;
    ySocket& operator=(const ySocket&) = delete;

    // Transfers return the bytes moved (0 = nothing now) or a negative error; Bind, Listen,
    // Accept and Connect 0 or a negative error.
    virtual int16_t Connect(uint32_t address, uint16_t port);
    virtual void Close();
    virtual void ReleaseHandle();
    virtual int16_t SendTo(void* buffer, int16_t length, uint32_t address, uint16_t port);
    virtual int16_t Send(void* buffer, int16_t length);
    virtual int16_t Receive(void* buffer, int16_t length);
    virtual int16_t ReceiveFrom(void* buffer, int16_t length, uint32_t* address, uint16_t* port);
    virtual int16_t Bind(uint16_t port);
    virtual int16_t Listen();
    virtual int16_t Accept();
    virtual void EnableRead();
    virtual void DisableRead();
    virtual uint16_t LocalPort();
    virtual uint32_t LocalAddress();
    virtual int16_t Handle() const;
    virtual BOOL IsValid() const;
    virtual BOOL ReadEnabled() const;
    virtual void SetReadEnabled();
    virtual void ClearReadEnabled();
    virtual BOOL IsDataWaiting();
    virtual int16_t PollWritable();

    yCommEventHandler* EventHandler() const { return handler_; }
    yLowCircuit* Owner() const { return owner_; }
    uint16_t Type() const { return type_; }

    DECLARE_CLASS_IDENTITY()

protected:
    // Makes h the socket's handler and adds it, waiting under the handle, to the comm
    // scheduler; a previous handler keeps its link until it ends.
    void StartHandler(yCommEventHandler* h, int16_t handle);
    // Posts the library close event to the current handler, when there is one.
    void PostCloseToHandler();

    uint16_t type_ = kSocketStream;

private:
    friend class yCommEventHandler;
    yCommEventHandler* handler_ = nullptr;
    std::vector<yCommEventHandler*> linked_; // every handler that points here
    yLowCircuit* owner_;
};

class yCommEventHandler : public yMsgChore {
public:
    yCommEventHandler(ySocket* socket, uint16_t connected);
    ~yCommEventHandler() override; // the socket forgets it
    yCommEventHandler(const yCommEventHandler&) = delete;
    yCommEventHandler& operator=(const yCommEventHandler&) = delete;

    int32_t Run(int32_t data, uint16_t* status) final;
    // Event code in the low word of data, error in the high word. The base only sleeps.
    virtual void HandleEvent(int32_t data, uint16_t* status);

    void PostClose();
    void PostEvent(uint16_t code);

    // Reads the 2-byte length of the next stream message and notifies cb with
    // (status, length, null) once the length is complete. A prefix that arrives in pieces
    // keeps cb as the circuit's wait callback until the rest comes.
    void ReadMessageLength(yCircuitCallback* cb);

    // The socket it serves; null once the socket is gone.
    ySocket* Socket() const { return socket_; }

    uint16_t connected;
    uint16_t dataReady = 0;

    DECLARE_CLASS_IDENTITY()

protected:
    // The pieces of event handling both bindings share. Each looks the socket and circuit up
    // again, since a callback may close and delete the circuit.
    yLowCircuit* Circuit() const;
    bool IsCurrent() const;
    // Data arrived: the waiting callback gets the length, else the data is noted.
    void OnData();
    // An accept result: the open callback gets it; pending accepts keep waiting.
    void OnAccepted(int16_t result);
    // The library close event: not connected; the close completes when this handler is the
    // socket's current one (a listener's late close leaves the accepted connection alone).
    void OnLibraryClose(uint16_t* status);

private:
    friend class ySocket;
    ySocket* socket_;
    uint8_t length_[2] = {0, 0};
    uint16_t lengthGot_ = 0;
};
