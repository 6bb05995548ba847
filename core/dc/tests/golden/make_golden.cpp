// Writes the golden streams from the frozen compressor: make_golden FILE. Run once; the file
// is committed and never made again, so that it holds what the compressor then produced.

#include <cstdio>
#include <fstream>
#include <memory>

#include "dc_oracle.h"
#include "golden_corpus.h"
#include "golden_file.h"

// Compresses the corpus with a new dcoracle::DcCompressor per stream, as the test does, so that no
// tree or history carries over between streams. The whole file is built in memory by a FileWriter
// and written at the end. Returns 2 for wrong usage and 1 for a failure.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_golden FILE\n");
        return 2;
    }
    const auto corpus = dcgolden::Corpus();
    dcgolden::FileWriter w;
    w.Raw(dcgolden::kMagic, sizeof dcgolden::kMagic - 1);
    w.U16(static_cast<std::uint16_t>(corpus.size()));
    for (const auto& s : corpus) {
        w.U8(static_cast<std::uint8_t>(s.name.size()));
        w.Raw(s.name.data(), s.name.size());
        w.U32(static_cast<std::uint32_t>(s.messages.size()));
        auto c = std::make_unique<dcoracle::DcCompressor>();
        unsigned types[5] = {};
        for (const auto& msg : s.messages) {
            // With a null output the compressor skips its capacity check and copy; the block is
            // fetched through LastBlock.
            if (!c->Compress(msg.data(), msg.size(), nullptr, 0)) return 1;
            auto block = c->LastBlock();
            ++types[block[0]];
            w.U32(static_cast<std::uint32_t>(msg.size()));
            w.U32(dcgolden::Hash(msg));
            w.U32(static_cast<std::uint32_t>(block.size()));
            w.Raw(block.data(), block.size());
        }
        std::printf("%-14s %4zu messages, types 0-4: %u %u %u %u %u\n", s.name.c_str(),
                    s.messages.size(), types[0], types[1], types[2], types[3], types[4]);
    }
    // Opened only after every message was compressed, so a failure above leaves an existing file
    // as it was.
    std::ofstream f(argv[1], std::ios::binary);
    f.write(reinterpret_cast<const char*>(w.out.data()), static_cast<std::streamsize>(w.out.size()));
    return f ? 0 : 1;
}
