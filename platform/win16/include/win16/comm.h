// The comm functions: serial ports COM1 to COM9 over termios.
//
// WIN16_COM<n>        device of COMn (a serial device or the slave side of a pseudo-terminal)
// WIN16_COM<n>_LINES  file or FIFO that gets one line per modem-control change ("DTR 0",
//                     "DTR 1", "RTS 0", "RTS 1"), for a peer on a pseudo-terminal, which has no
//                     such lines
// WIN16_COMTRACE      file that gets one line per port event (open, state, flush, line
//                     changes, close, errors); the bytes sent and received are never traced
#pragma once

#include "win16/types.h"

// The device control block of the 16-bit comm driver (25 bytes there; here a plain struct).
struct DCB {
    BYTE Id;
    UINT BaudRate; // a rate in bits per second, or a CBR_ code
    BYTE ByteSize; // 5 to 8
    BYTE Parity;   // NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY
    BYTE StopBits; // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    UINT RlsTimeout;
    UINT CtsTimeout;
    UINT DsrTimeout;
    UINT fBinary : 1;
    UINT fRtsDisable : 1;
    UINT fParity : 1;
    UINT fOutxCtsFlow : 1;
    UINT fOutxDsrFlow : 1;
    UINT fDummy : 2;
    UINT fDtrDisable : 1;
    UINT fOutX : 1;
    UINT fInX : 1;
    UINT fPeChar : 1;
    UINT fNull : 1;
    UINT fChEvt : 1;
    UINT fDtrflow : 1;
    UINT fRtsflow : 1;
    UINT fDummy2 : 1;
    char XonChar;
    char XoffChar;
    UINT XonLim;
    UINT XoffLim;
    char PeChar;
    char EofChar;
    char EvtChar;
    UINT TxDelay;
};

struct COMSTAT {
    BYTE status;
    UINT cbInQue;
    UINT cbOutQue;
};

inline constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

inline constexpr UINT CBR_110 = 0xFF10, CBR_300 = 0xFF11, CBR_600 = 0xFF12, CBR_1200 = 0xFF13,
                      CBR_2400 = 0xFF14, CBR_4800 = 0xFF15, CBR_9600 = 0xFF16, CBR_14400 = 0xFF17,
                      CBR_19200 = 0xFF18, CBR_38400 = 0xFF1B, CBR_56000 = 0xFF1F,
                      CBR_128000 = 0xFF23, CBR_256000 = 0xFF27;

// OpenComm and SetCommState errors.
inline constexpr int IE_BADID = -1, IE_OPEN = -2, IE_NOPEN = -3, IE_MEMORY = -4, IE_DEFAULT = -5,
                     IE_HARDWARE = -10, IE_BYTESIZE = -11, IE_BAUDRATE = -12;

// GetCommError bits.
inline constexpr UINT CE_RXOVER = 0x0001, CE_OVERRUN = 0x0002, CE_RXPARITY = 0x0004,
                      CE_FRAME = 0x0008, CE_BREAK = 0x0010, CE_TXFULL = 0x0100, CE_IOE = 0x0400,
                      CE_MODE = 0x8000;

// EscapeCommFunction codes.
inline constexpr int SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6,
                     RESETDEV = 7;

// FlushComm queues.
inline constexpr int COMM_TRANSMIT_QUEUE = 0, COMM_RECEIVE_QUEUE = 1;

// "COMn" (a trailing ":" allowed) -> port id n - 1, or IE_BADID, IE_OPEN, IE_HARDWARE. The
// port starts raw and non-blocking, modem lines ignored (CLOCAL) and kept up on close (no HUPCL),
// at 9600 bits per second, 8 data bits, no parity, one stop bit, no flow control.
int OpenComm(LPCSTR name, UINT inQueue, UINT outQueue);
int CloseComm(int cid);
// A mode text such as "COM1:9600,n,8,1" or "COM2:19200,e,7,2,x" into dcb; 0 or -1.
int BuildCommDCB(LPCSTR def, DCB* dcb);
int GetCommState(int cid, DCB* dcb);
// The port named by dcb->Id takes the settings; 0, or IE_BADID, IE_NOPEN, IE_BAUDRATE,
// IE_BYTESIZE, IE_DEFAULT (a field out of range), IE_HARDWARE.
int SetCommState(const DCB* dcb);
// The count read or written; on an error its negation (0 - bytes moved), and the port's error
// state records it for GetCommError.
int ReadComm(int cid, LPSTR buf, int size);
int WriteComm(int cid, LPCSTR buf, int size);
int FlushComm(int cid, int queue);
// The error state (cleared by the call) and, when stat is given, the queue counts.
int GetCommError(int cid, COMSTAT* stat);
// 0, or a negative value for an unknown function or port.
LONG EscapeCommFunction(int cid, int func);

// Platform extension: waits, dispatching nothing, until port cid has bytes to read or the tick
// count reaches deadline (compared as an unsigned difference, so the wrap changes nothing).
// cid -1 waits for the deadline alone. On the frozen test clock an idle port advances the clock
// to the deadline at once. TRUE when the port is readable.
BOOL Win16WaitComm(int cid, DWORD deadline);
