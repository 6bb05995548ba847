// Extensions of this platform for the message loop: descriptor watches, child processes and
// waiting.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "win16/types.h"

inline constexpr DWORD WAIT_FOREVER = 0xFFFFFFFFu;

// What a watch asks for and what it is told.
enum : unsigned {
    WATCH_READ = 0x01,   // data (or end of stream, or a pending connection) can be read
    WATCH_WRITE = 0x02,  // room to write, or a connection finished
    WATCH_HANGUP = 0x04, // the peer hung up (reported with WATCH_READ when read is asked for)
    WATCH_ERROR = 0x08,  // an error is pending on the descriptor
    WATCH_INVALID = 0x10 // the descriptor is not open
};

// A descriptor watched by the process's message loop while the object lives; the destructor
// unwatches. The callback runs from the loop (never re-entered) with the events seen.
// A hang-up, an error or an invalid descriptor is reported once; the watch then ends (Active
// turns false) and the loop never polls that descriptor again, so a dead descriptor cannot
// spin the loop. A watch destroyed, reset or changed inside a callback receives no stale events.
class Win16FdWatch {
public:
    using Callback = std::function<void(unsigned events)>;

    Win16FdWatch() = default;
    Win16FdWatch(int fd, unsigned interest, Callback callback);
    ~Win16FdWatch();
    Win16FdWatch(const Win16FdWatch&) = delete;
    Win16FdWatch& operator=(const Win16FdWatch&) = delete;

    // Starts (or restarts) watching fd; a previous watch of this object ends first.
    void Watch(int fd, unsigned interest, Callback callback);
    // Changes the read/write interest; 0 keeps the watch but asks for nothing.
    void SetInterest(unsigned interest);
    unsigned Interest() const;
    void Reset();
    bool Active() const;
    int Fd() const;

private:
    unsigned id_ = 0; // the loop's record of the watch, 0 = none
};

// Child processes: the loop learns of a child's exit as an event. The status (as waitpid gives
// it) is kept until taken, so a caller that waits later still learns it.
using ChildExitCallback = std::function<void(int pid, int status)>;
// Adopts a child started by this process; the callback (may be empty) runs from the loop. The
// exit is watched through a pidfd; where the system refuses pidfds, through a SIGCHLD handler
// the platform then installs in place of the process's own.
void Win16WatchChild(int pid, ChildExitCallback callback);
// True when the child has exited; its status is stored in *status (may be null). Reaps it if
// needed without blocking.
bool Win16ChildExited(int pid, int* status);
// Waits in the loop's way (posted messages are kept, not dispatched) until the child exits or
// timeoutMs passes; true when it exited.
bool Win16WaitChild(int pid, DWORD timeoutMs, int* status);

// Blocks until a message can be retrieved, a watched descriptor is ready, a timer is due or
// timeoutMs has passed. Returns at once when a message is already waiting.
void Win16Wait(DWORD timeoutMs);
// The same for messages a GetMessage filter lets through (window 0 = any, range 0, 0 = all):
// messages and timers outside the filter neither end the wait nor make it return at once.
void Win16Wait(DWORD timeoutMs, HWND hwnd, UINT first, UINT last);

// True when a posted message, a quit request or a due timer waits.
bool Win16MessageReady();

// The loop's error boundary. An exception let out of a window procedure, a timer procedure, a
// watch or child callback, or a chore, is handed to the process's handler (the application
// sets it) and the loop goes on; without a handler it is written to the debugger output.
// Nothing escapes: a handler that throws is reported on the debugger output too.
using Win16ExceptionHandler = std::function<void(std::exception_ptr)>;
// Sets the handler and returns the previous one.
Win16ExceptionHandler Win16SetExceptionHandler(Win16ExceptionHandler handler);
void Win16ReportException(std::exception_ptr e) noexcept;
// A line of text for an exception: a standard exception's what(), else "unknown exception".
std::string Win16DescribeException(std::exception_ptr e);

// One pump serves the main loop and the modal loops: a policy says what is done between
// messages and when the pump ends. Each turn: BeforeMessage, then one posted message (or quit
// request, or due timer) dispatched, or, with the queue empty, Idle; it blocks only while no
// message waits, for up to IdleWait. Exceptions out of any of them go to the error boundary.
class Win16Pump {
public:
    virtual ~Win16Pump() = default;
    // Turns until Done or until a WM_QUIT that OnQuit accepts; true when a quit ended it.
    bool Run();
    // One turn without blocking; false when WM_QUIT was taken and OnQuit ended the pump.
    bool Step();

protected:
    virtual bool Done() { return false; }
    virtual void BeforeMessage() {}
    // WM_QUIT was taken; true ends the pump.
    virtual bool OnQuit(const MSG& msg) = 0;
    virtual void Idle() {}
    // The longest the pump may block when no message waits; 0 = not at all.
    virtual DWORD IdleWait() { return WAIT_FOREVER; }
};

// The parameter given to CreateWindow, for the window procedure's WM_CREATE.
LPVOID GetWindowCreateParam(HWND hwnd);
