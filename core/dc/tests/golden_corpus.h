#pragma once

// The fixed corpus behind the golden streams: ordered streams of messages made from raw
// std::mt19937 outputs only (no distributions, nothing read from the machine), so that every
// build on every machine makes the same bytes. Changing anything here changes the messages,
// and the golden test then reports a corpus mismatch.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dcgolden {

using Bytes = std::vector<std::uint8_t>;

struct Stream {
    std::string name;
    std::vector<Bytes> messages;
};

class Maker {
public:
    explicit Maker(std::uint32_t seed) : rng_(seed) {}

    std::uint32_t Next() { return static_cast<std::uint32_t>(rng_()); }
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }

    // Words, spaces, capitals and punctuation from a fixed vocabulary.
    Bytes TextLike(std::size_t n) {
        static const char* const words[] = {
            "the",  "circuit", "message", "forum",  "member", "session", "of",    "and",
            "to",   "a",       "reply",   "subject", "news",  "client",  "in",    "is",
            "file", "library", "account", "weather", "stock", "online",  "modem", "number"};
        std::string s;
        bool capital = true;
        while (s.size() < n) {
            std::string w = words[Below(std::size(words))];
            if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
            s += w;
            capital = Below(9) == 0;
            s += capital ? ".\r\n" : Below(11) == 0 ? ", " : " ";
        }
        s.resize(n);
        return Bytes(s.begin(), s.end());
    }

    // Records of little-endian fields: a counter, small numbers, zero padding, a random word.
    Bytes Binary(std::size_t n) {
        Bytes b;
        std::uint16_t counter = static_cast<std::uint16_t>(Next());
        while (b.size() < n) {
            ++counter;
            std::uint32_t r = Next();
            const std::uint8_t rec[16] = {static_cast<std::uint8_t>(counter),
                                          static_cast<std::uint8_t>(counter >> 8),
                                          static_cast<std::uint8_t>(r & 7),
                                          0,
                                          static_cast<std::uint8_t>(r >> 3 & 31),
                                          0,
                                          0,
                                          0,
                                          0xFF,
                                          0xFF,
                                          static_cast<std::uint8_t>(r >> 8),
                                          static_cast<std::uint8_t>(r >> 16),
                                          static_cast<std::uint8_t>(r >> 24),
                                          0x20,
                                          0x01,
                                          0};
            b.insert(b.end(), rec, rec + 16);
        }
        b.resize(n);
        return b;
    }

    // Bytes of a few letters, each half as likely as the one before it.
    Bytes Skewed(std::size_t n) {
        Bytes b(n);
        for (auto& x : b) {
            std::uint32_t r = Next() | 0x80;
            int k = 0;
            while (!(r & 1)) {
                r >>= 1;
                ++k;
            }
            x = static_cast<std::uint8_t>('e' + k);
        }
        return b;
    }

    Bytes Random(std::size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(Next());
        return b;
    }

    Bytes Kind(int kind, std::size_t n) {
        switch (kind) {
        case 0:
            return TextLike(n);
        case 1:
            return Binary(n);
        case 2:
            return Skewed(n);
        default:
            return Random(n);
        }
    }

private:
    std::mt19937 rng_;
};

inline const char* const kKindNames[] = {"text", "binary", "skewed", "random"};

inline std::vector<Stream> Corpus() {
    std::vector<Stream> streams;
    Maker m(19);

    // 1 to 7 bytes of every kind, in one stream.
    Stream tiny{"tiny", {}};
    for (int kind = 0; kind < 4; ++kind)
        for (std::size_t n = 1; n <= 7; ++n)
            tiny.messages.push_back(m.Kind(kind, n));
    streams.push_back(tiny);

    // 8 to 4,096 bytes, one stream per kind, and the sizes mixed with the kinds.
    const std::size_t sizes[] = {8,   9,   12,   16,   20,   31,   32,   33,   48,   64,  100,
                                 128, 200, 255,  256,  257,  300,  512,  777,  1000, 1023,
                                 1024, 1500, 2047, 2048, 2049, 3000, 3333, 4000, 4095, 4096};
    for (int kind = 0; kind < 4; ++kind) {
        Stream s{std::string("sizes-") + kKindNames[kind], {}};
        for (std::size_t n : sizes)
            s.messages.push_back(m.Kind(kind, n));
        streams.push_back(s);
    }
    Stream mixed{"mixed", {}};
    for (int i = 0; i < 120; ++i) {
        std::size_t n = 8 + m.Below(i % 4 == 0 ? 4089 : 400);
        mixed.messages.push_back(m.Kind(static_cast<int>(m.Below(4)), n));
    }
    streams.push_back(mixed);

    // Type 4: just over 4,096 bytes and the largest message, then ordinary ones again.
    Stream large{"large", {}};
    large.messages.push_back(m.TextLike(4097));
    large.messages.push_back(m.Random(4097));
    large.messages.push_back(m.TextLike(65500));
    large.messages.push_back(m.Skewed(40));
    large.messages.push_back(m.Binary(65500));
    large.messages.push_back(m.TextLike(4096));
    large.messages.push_back(m.Skewed(100));
    streams.push_back(large);

    // Short messages that come back whole or changed, past 256 of them so that the ring of
    // remembered messages wraps; the first one comes back after it was overwritten.
    Stream delta{"delta", {}};
    std::vector<Bytes> pool;
    for (int i = 0; i < 24; ++i)
        pool.push_back(m.Kind(static_cast<int>(m.Below(3)), 1 + m.Below(32)));
    const Bytes first = pool[0];
    delta.messages.push_back(first);
    for (int i = 0; i < 600; ++i) {
        std::uint32_t pick = m.Below(16);
        Bytes msg;
        if (pick == 0) {
            msg = m.Random(1 + m.Below(32));
        } else if (pick == 1) {
            msg = Bytes(1 + m.Below(32), 0);
            msg[m.Below(static_cast<std::uint32_t>(msg.size()))] = static_cast<std::uint8_t>(m.Next());
        } else if (pick == 2) {
            msg = m.TextLike(33 + m.Below(20)); // too long for the history
        } else {
            msg = pool[m.Below(static_cast<std::uint32_t>(pool.size()))];
            std::uint32_t changes = m.Below(17);
            for (std::uint32_t k = 0; k < changes; ++k)
                msg[m.Below(static_cast<std::uint32_t>(msg.size()))] = static_cast<std::uint8_t>(m.Next());
        }
        delta.messages.push_back(msg);
        if (i == 300) delta.messages.push_back(first);
    }
    streams.push_back(delta);

    // Runs of blocks that codec 2 wins, broken by blocks of the other types, and text that
    // codec 1 wins while codec 2 stops early.
    Stream splay{"splay", {}};
    for (int run = 0; run < 12; ++run) {
        std::uint32_t length = 1 + m.Below(12);
        for (std::uint32_t i = 0; i < length; ++i)
            splay.messages.push_back(m.Skewed(8 + m.Below(run % 3 == 0 ? 1500 : 120)));
        switch (run % 4) {
        case 0:
            splay.messages.push_back(m.Random(8 + m.Below(300)));
            break;
        case 1:
            splay.messages.push_back(m.TextLike(1000 + m.Below(3000)));
            break;
        case 2:
            splay.messages.push_back(m.Skewed(3 + m.Below(20)));
            splay.messages.push_back(splay.messages.back());
            break;
        default:
            splay.messages.push_back(m.Random(4097 + m.Below(100)));
            break;
        }
    }
    streams.push_back(splay);

    // A long run of codec-2 blocks over a changing set of letters, which moves the letters
    // left out deep into the tree, then messages that use them.
    Stream deep{"deep", {}};
    for (int i = 0; i < 400; ++i) {
        Bytes msg = m.Skewed(16 + m.Below(200));
        const std::uint8_t shift = static_cast<std::uint8_t>(i / 40 * 3);
        for (auto& x : msg)
            x = static_cast<std::uint8_t>(x + shift);
        if (i % 50 == 49) msg[m.Below(static_cast<std::uint32_t>(msg.size()))] = static_cast<std::uint8_t>(m.Next());
        deep.messages.push_back(msg);
    }
    streams.push_back(deep);
    return streams;
}

// FNV-1a over a message, to tell a changed corpus from a changed compressor.
inline std::uint32_t Hash(const Bytes& b) {
    std::uint32_t h = 2166136261u;
    for (std::uint8_t x : b)
        h = (h ^ x) * 16777619u;
    return h;
}

} // namespace dcgolden
