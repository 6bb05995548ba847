// Feeds a stream of blocks to one expander through the C++ interface and, in place, to a
// second one through the exports; both must agree, never write past the caller's buffer,
// and stay failed after a rejected block. Every codec-1 block must also expand as the frozen
// reference expander does it: the same status and the same message.
//
// Input: one byte choosing the caller's capacity, then blocks, each after a 2-byte
// little-endian length as on the circuit.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dc.h"
#include "dc_oracle_expander.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::size_t caps[] = {4096, cbBlockMax, 32, 1, 100, 4095, 5000, 16};
    const std::size_t cap = caps[data[0] & 7];
    ++data;
    --size;

    auto direct = std::make_unique<DcExpander>();
    std::unique_ptr<DcExpander, void (*)(DcExpander*)> exported(CreateExpander(), DestroyExpander);
    Check(exported != nullptr);
    bool failed = false;
    while (size >= 2) {
        std::size_t len = data[0] | data[1] << 8;
        data += 2;
        size -= 2;
        len = std::min(len, size);
        // Exactly sized copies, so that any access past them is reported.
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[len ? len : 1]);
        std::memcpy(block.get(), data, len);
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[cap]);
        DcResult r = direct->Expand(block.get(), len, out.get(), cap);
        if (failed) Check(r.status == DcStatus::ExpanderFailed);
        if (!failed && len >= 2 && len <= cbBlockMax && block[0] == 1) {
            const std::size_t room = std::min(cap, cbBufMaxType0);
            std::unique_ptr<std::uint8_t[]> want(new std::uint8_t[room]);
            std::size_t wantLen = 0;
            const DcStatus ws =
                dcoracle::LzhExpand(block.get() + 1, len - 1, want.get(), room, wantLen);
            Check(ws == r.status);
            if (r) Check(wantLen == r.length && std::memcmp(want.get(), out.get(), wantLen) == 0);
        }
        if (r) {
            Check(r.length >= 1 && r.length <= cap);
            auto last = direct->LastOutput();
            Check(last.size() == r.length && std::memcmp(last.data(), out.get(), r.length) == 0);
        } else {
            failed = true;
            Check(direct->failed());
        }

        std::size_t room = std::max<std::size_t>(len, cbBufMaxType0);
        std::unique_ptr<std::uint8_t[]> inPlace(new std::uint8_t[room]);
        std::memcpy(inPlace.get(), data, len);
        std::uint8_t* place = inPlace.get();
        std::uint16_t n =
            ExpandBlock(exported.get(), static_cast<std::uint16_t>(len), inPlace.get(), &place);
        Check(place == inPlace.get());
        if (cap >= cbBlockMax && len <= cbBlockMax) {
            Check(n == r.length);
            Check(std::memcmp(inPlace.get(), out.get(), n) == 0);
        }
        data += len;
        size -= len;
    }
    return 0;
}
