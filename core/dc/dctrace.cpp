/*
 * Keeps one receiver for the whole program and formats each line on the stack, so a receiver must
 * copy any text it keeps.
 */
#include "dctrace.h"

#include <cstdarg>
#include <cstdio>

namespace {
DcTraceSink g_sink = nullptr;
}

void SetDcTraceSink(DcTraceSink sink) {
    g_sink = sink;
}

DcTraceSink GetDcTraceSink() {
    return g_sink;
}

extern "C" void TracePrintf(const char* format, ...) {
    if (!g_sink || !format) return;
    char line[128];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    g_sink(kDcTraceCategory, line);
}
