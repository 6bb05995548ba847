// Compresses a stream of messages made from the input with the compressor and with its
// frozen reference: every block must be the same, byte for byte, and expand to its message.
//
// Input: commands of one byte (kind) and a 2-byte little-endian length, each followed by the
// bytes it takes: kind 0 takes the message itself, kind 1 a period of 1 to 64 bytes that is
// repeated up to the length, kind 2 takes nothing and sends an earlier message again.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dc.h"
#include "dc_oracle.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reference = std::make_unique<dcoracle::DcCompressor>();
    auto compressor = std::make_unique<DcCompressor>();
    auto expander = std::make_unique<DcExpander>();
    compressor->set_trace(0);
    expander->set_trace(0);
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<std::uint8_t> out(cbBufMaxAllTypes);
    while (size >= 3) {
        const unsigned kind = data[0] % 3;
        std::size_t len = (data[1] | data[2] << 8) % cbBufMaxAllTypes + 1;
        data += 3;
        size -= 3;
        std::vector<std::uint8_t> msg;
        if (kind == 0) {
            len = std::min(len, size);
            msg.assign(data, data + len);
        } else if (kind == 1) {
            std::size_t period = std::min<std::size_t>(size, 1 + len % 64);
            for (std::size_t i = 0; period && i < len; ++i)
                msg.push_back(data[i % period]);
            len = period;
        } else if (!sent.empty()) {
            msg = sent[len % sent.size()];
            len = 0;
        } else {
            len = 0;
        }
        data += len;
        size -= len;
        if (msg.empty()) continue;

        Check(static_cast<bool>(reference->Compress(msg.data(), msg.size(), nullptr, 0)));
        Check(static_cast<bool>(compressor->Compress(msg.data(), msg.size(), nullptr, 0)));
        auto want = reference->LastBlock();
        auto got = compressor->LastBlock();
        Check(want.size() == got.size() && std::memcmp(want.data(), got.data(), got.size()) == 0);
        DcResult r = expander->Expand(got.data(), got.size(), out.data(), out.size());
        Check(r && r.length == msg.size() && std::memcmp(out.data(), msg.data(), msg.size()) == 0);
        if (sent.size() < 64) sent.push_back(std::move(msg));
    }
    return 0;
}
