// WINSOCK.DLL's entry points (reached only through its export table).
#pragma once

#include "stacks/winsock.h"

namespace wsdll {

// Declares the 16-bit Windows Sockets calls, with fixed-width types standing for the 16-bit int
// and 32-bit long of that interface. A program calls WSAStartup first and WSACleanup once per
// successful startup; socket and name lookup calls in between fail without it. Failures come back
// as SOCKET_ERROR, INVALID_SOCKET or null with the code kept for WSAGetLastError, except that
// WSAStartup returns its code directly and inet_addr returns WS_INADDR_NONE.
int16_t WSAStartup(uint16_t version, WSADATA* data);
int16_t WSACleanup();
int16_t WSAGetLastError();
int16_t WSAAsyncSelect(SOCKET s, HWND window, uint16_t message, int32_t events);
SOCKET socket(int16_t family, int16_t type, int16_t protocol);
int16_t ioctlsocket(SOCKET s, int32_t command, uint32_t* argument);
int16_t bind(SOCKET s, const SOCKADDR_IN* name, int16_t length);
int16_t listen(SOCKET s, int16_t backlog);
SOCKET accept(SOCKET s, SOCKADDR_IN* peer, int16_t* length);
int16_t connect(SOCKET s, const SOCKADDR_IN* name, int16_t length);
int16_t send(SOCKET s, const char* buffer, int16_t length, int16_t flags);
int16_t sendto(SOCKET s, const char* buffer, int16_t length, int16_t flags, const SOCKADDR_IN* to,
               int16_t toLength);
int16_t recv(SOCKET s, char* buffer, int16_t length, int16_t flags);
int16_t recvfrom(SOCKET s, char* buffer, int16_t length, int16_t flags, SOCKADDR_IN* from,
                 int16_t* fromLength);
int16_t closesocket(SOCKET s);
int16_t getsockname(SOCKET s, SOCKADDR_IN* name, int16_t* length);
int16_t gethostname(char* name, int16_t length);
HOSTENT* gethostbyname(const char* name);
uint32_t inet_addr(const char* text);
uint16_t htons(uint16_t value);
uint16_t ntohs(uint16_t value);

} // namespace wsdll
