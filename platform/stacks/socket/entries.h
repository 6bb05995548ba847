// SOCKET.DLL's entry points (reached only through its export table).
#pragma once

#include "stacks/skt.h"

namespace sktdll {

int16_t skt_setup();
// The three arguments reach only the trace.
int16_t skt_slip_dialup(int16_t a, int16_t b, int16_t c);
int16_t skt_slip_hangup(int16_t a, int16_t b, int16_t c);
uint32_t skt_convert(const char* text);
int16_t skt_socket(int16_t family, int16_t type, int16_t protocol);
int16_t skt_setopt(int16_t s, int16_t option, uintptr_t value);
int16_t skt_peek(int16_t s, char* buffer, int16_t length, SKTADDR* from);
int16_t skt_bind(int16_t s, const SKTADDR* name, int16_t length, HWND window, uint16_t message);
int16_t skt_listen(int16_t s, int16_t backlog);
// With a peer record, length is required and must hold at least 16 on entry; with a null peer it
// may be null.
int16_t skt_accept(int16_t s, SKTADDR* peer, int16_t* length);
int16_t skt_connect(int16_t s, const SKTADDR* name, int16_t length);
int16_t skt_send(int16_t s, const char* buffer, int16_t length);
// The record must be valid even on a stream socket, where it does not steer the data.
int16_t skt_sendto(int16_t s, const char* buffer, int16_t length, const SKTADDR* to);
int16_t skt_recv(int16_t s, char* buffer, int16_t length);
int16_t skt_recvfrom(int16_t s, char* buffer, int16_t length, SKTADDR* from);
int16_t skt_close(int16_t s);
int16_t skt_getname(int16_t s, SKTADDR* name);
uint32_t skt_htonl(uint32_t value);
int16_t skt_select(int16_t s, int16_t what, uint32_t* timeout);

} // namespace sktdll
