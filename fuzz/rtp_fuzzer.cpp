// The patch applier's reading of a .RTP file: decoding, and each delta expanded against an
// old file, on any bytes. Inputs whose trailer checksum does not match are also fed to the
// entry reader with the checksum repaired, so the fuzzer reaches past it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string repaired = input;
    if (repaired.size() >= 32) {
        repaired.resize(repaired.size() - 32);
        rtp::Digest sum = rtp::Sha256(repaired);
        repaired.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    }
    static const std::string old(4096, 'o');
    for (const std::string* file : {&input, &repaired}) {
        std::vector<rtp::Entry> entries;
        std::string why, out;
        if (!rtp::Decode(*file, entries, why)) continue;
        for (const rtp::Entry& e : entries) {
            rtp::ValidName(e.name);
            if (e.op == rtp::Op::Delta && e.size <= (1u << 20))
                rtp::ApplyDelta(old, e.data, e.size, out);
        }
    }
    return 0;
}
