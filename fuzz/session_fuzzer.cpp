// What the client reads from the server: the session circuit's login reply and server
// messages, and the blocks of a compressed application circuit, expanded in place in the
// caller's buffer. Reads never go past the bytes received nor write past the caller's buffer,
// and a circuit whose expander refused a block stays failed.
//
// Input: one byte choosing the part (even: session, odd: circuit) and, for the circuit, the
// caller's read buffer; then messages, each after a 2-byte little-endian length as on the wire.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/dc/dc.h"
#include "net/css/css.h"
#include "net/dcircuit/dcircuit.h"
#include "net/session/session.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

class Recorder : public yCircuitCallback {
public:
    void Notify(int16_t s, int16_t n, void*) override {
        status = s;
        size = n;
        ++calls;
    }
    int16_t status = 0;
    int16_t size = 0;
    int calls = 0;
};

// Exactly sized copies, so that any access past them is reported.
std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, size_t len, size_t room) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[std::max<size_t>(room, 1)]);
    std::memcpy(p.get(), data, len);
    return p;
}

void Session(const uint8_t* data, size_t size) {
    bool first = true;
    while (size >= 2) {
        uint16_t announced = static_cast<uint16_t>(data[0] | data[1] << 8);
        data += 2;
        size -= 2;
        uint16_t len = static_cast<uint16_t>(std::min<size_t>(announced, size));
        auto msg = Copy(data, len, len);
        if (first) {
            first = false;
            yLoginReply reply;
            bool ok = SessionLengthAcceptable(len, kLoginReplySize) &&
                      DecodeLoginReply(msg.get(), len, reply);
            Check(ok == (len >= kLoginReplySize && len <= kSessionInboxSize));
            if (ok) {
                yClientState state;
                FillClientState(state, reply.serverMinutes, reply.loginValue);
                Check(state.loginValue == reply.loginValue);
                // 0 and all bits set are the date's null and invalid values.
                if (reply.serverMinutes != 0 && reply.serverMinutes != 0xFFFFFFFFu) {
                    Check(state.serverMinuteOfDay >= 0 && state.serverMinuteOfDay < 24 * 60);
                    Check(state.serverMonth >= 1 && state.serverMonth <= 12);
                    Check(state.serverDay >= 1 && state.serverDay <= 31);
                }
            }
        } else if (SessionLengthAcceptable(len, 0)) {
            int32_t kind = ServerMessageKind(msg.get(), len);
            Check(len < kServerMessageSize ? kind == -1 : kind == (msg[0] | msg[1] << 8));
        }
        data += len;
        size -= len;
    }
}

void Circuit(uint8_t choice, const uint8_t* data, size_t size) {
    static const int16_t sizes[] = {4096, 5000, 32767, 4097};
    const int16_t capacityAsked = sizes[choice >> 1 & 3];
    yDCircuit circuit(7);
    DcExpander reference;
    while (size >= 2) {
        uint16_t announced = static_cast<uint16_t>(data[0] | data[1] << 8);
        data += 2;
        size -= 2;
        size_t len = std::min<size_t>(std::min<size_t>(announced, size), 32767);
        // The caller's buffer: the block's length or the size asked, at least 4,096 bytes.
        size_t room = std::max<size_t>(std::max<size_t>(len, static_cast<size_t>(capacityAsked)),
                                       yDCircuit::kMinReadBuffer);
        auto buffer = Copy(data, len, room);
        Recorder read;
        circuit.Read(&read, buffer.get(), static_cast<int16_t>(len)); // no connection: refused
        Check(read.calls == 1 && read.status != 0 && read.size == 0);
        bool wasFailed = circuit.Failed();
        circuit.OnRead(0, static_cast<int16_t>(len), buffer.get());

        std::vector<uint8_t> out(room);
        DcResult r = len >= 2 ? reference.Expand(data, len, out.data(), room) : DcResult{};
        if (wasFailed) {
            Check(circuit.Failed());
        } else if (len >= 2 && r) {
            Check(!circuit.Failed());
            Check(std::memcmp(buffer.get(), out.data(), r.length) == 0);
        } else {
            Check(circuit.Failed());
        }
        if (circuit.Failed()) {
            Recorder again;
            circuit.Read(&again, buffer.get(), 16);
            Check(again.calls == 1 && again.status == kDcCircuitFailed);
            return;
        }
        data += len;
        size -= len;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        Circuit(data[0], data + 1, size - 1);
    else
        Session(data + 1, size - 1);
    return 0;
}
