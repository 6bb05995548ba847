// Report of the core library's general exception (interim: the message id to the debugger).
#include <cstdio>

#include "core/sched/brngeneral.h"
#include "win16/kernel.h"

void xBrnGeneral::Report() const {
    char text[40];
    std::snprintf(text, sizeof text, "xBrnGeneral message %u\r\n", unsigned{MessageId()});
    OutputDebugString(text);
}
