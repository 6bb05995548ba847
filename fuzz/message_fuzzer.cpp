// Feeds any bytes as a reply of the upgrade server to every field accessor: no accessor may
// hand out a place or a count that reaches past the bytes received.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "upgrade/message.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// A place with n bytes must lie inside the message.
void Inside(const ServerMessage& m, const uint8_t* p, size_t n) {
    if (!p) return;
    Check(p >= m.Data() && p + n <= m.Data() + m.Size());
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < n; ++i)
        sink = static_cast<uint8_t>(sink ^ p[i]);
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    // The reply is read into a 4,096-byte message and cut to the bytes received.
    ServerMessage m(4096);
    std::memcpy(m.Data(), data, size);
    std::memset(m.Data() + size, 0xA5, 4096 - size);
    m.SetReceived(static_cast<uint16_t>(size));
    Check(m.Size() == size);

    (void)m.GetType();
    (void)m.GetClass();
    (void)m.GetWord4();
    (void)m.GetQueryStatus();
    (void)m.GetTransferStatus();
    (void)m.GetVersion();
    (void)m.GetDataSize();
    (void)m.GetTotalSize();
    (void)m.GetValue32();
    (void)m.GetPieceOffset();
    (void)m.GetRemaining();
    Inside(m, m.IdPlace(), 8);
    Inside(m, m.Id2Place(), 8);
    uint16_t t1 = m.TextLength(), t2 = m.Text2Length();
    const uint8_t* p1 = m.TextPlace();
    const uint8_t* p2 = m.Text2Place();
    Inside(m, p1, t1 ? t1 : 2);
    Inside(m, p2, t2 ? t2 : 2);
    uint16_t n = 0;
    const uint8_t* piece = m.PieceData(&n);
    Check(piece || n == 0);
    Inside(m, piece, n);
    for (uint16_t at = 0; at < size + 4 && at < 64; ++at)
        (void)m.ReadWord(at);
    return 0;
}
