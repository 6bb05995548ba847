// The pump shared by the main loop and the modal loops, and the loop's error boundary.
#include <exception>
#include <string>

#include "loopinternal.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/user.h"

namespace {

// The handler lives in a function-local static, so it is constructed on first use, even when
// another static initializer sets it.
Win16ExceptionHandler& Handler() {
    static Win16ExceptionHandler h;
    return h;
}

void Debug(const std::string& text) {
    OutputDebugString((text + "\r\n").c_str());
}

} // namespace

using win16::Guarded;

// Returns the previous handler so a caller can put it back later. Setting an empty one brings back
// the debug output in Win16ReportException.
Win16ExceptionHandler Win16SetExceptionHandler(Win16ExceptionHandler handler) {
    Win16ExceptionHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

// Rethrowing is how the stored exception's type is reached. A null pointer, or anything not
// derived from std::exception, ends in the fixed text.
std::string Win16DescribeException(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
    }
    return "unknown exception";
}

// Being noexcept, an escaping exception would terminate the process, so a failing handler is
// reported and a failure of that report is swallowed.
void Win16ReportException(std::exception_ptr e) noexcept {
    try {
        if (Handler()) {
            Win16ExceptionHandler h = Handler(); // the handler may replace itself
            h(e);
        } else {
            Debug("unhandled exception: " + Win16DescribeException(e));
        }
    } catch (...) {
        try {
            Debug("exception in the exception handler: " +
                  Win16DescribeException(std::current_exception()));
        } catch (...) {
        }
    }
}

bool Win16Pump::Step() {
    Guarded([&] { BeforeMessage(); });
    MSG m{};
    bool got = false;
    if (!Guarded([&] { got = PeekMessage(&m, 0, 0, 0, PM_REMOVE) != 0; })) return true;
    if (!got) {
        Guarded([&] { Idle(); });
        return true;
    }
    if (m.message == WM_QUIT) {
        // Starts as true so that an OnQuit that throws still ends the loop.
        bool end = true;
        Guarded([&] { end = OnQuit(m); });
        return !end;
    }
    Guarded([&] {
        TranslateMessage(&m);
        DispatchMessage(&m);
    });
    return true;
}

// Returns false once Done() holds and true when Step() accepted a WM_QUIT.
bool Win16Pump::Run() {
    for (;;) {
        bool done = false;
        Guarded([&] { done = Done(); });
        if (done) return false;
        if (!Step()) return true;
        if (Win16MessageReady()) continue;
        Guarded([&] {
            // The step just run may have met the condition; waiting now could block with nothing
            // left to wake the loop.
            if (Done()) return;
            DWORD wait = IdleWait();
            if (wait != 0) Win16Wait(wait);
        });
    }
}
