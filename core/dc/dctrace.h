#pragma once

// The compressor's trace lines go to one receiver that the program may set (the event log
// plugs in here). Without a receiver nothing is formatted or written.
inline constexpr unsigned kDcTraceCategory = 200;

using DcTraceSink = void (*)(unsigned category, const char* text);

void SetDcTraceSink(DcTraceSink sink);
DcTraceSink GetDcTraceSink();

extern "C" {
// Formats one trace line (at most 127 characters, longer text is cut) and hands it to the
// receiver under category 200.
void TracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
}
