// The block compressor against zlib, lz4 and zstd on one synthetic corpus of circuit-like
// traffic. Each class (message size x kind) is one ordered stream, coded with fresh state on
// both sides. Reported: bytes on the wire per message (with the 2-byte frame) and MB/s of
// message bytes compressing and expanding; then the targets and the memory of the states.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <malloc.h>
#include <zdict.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// No size may exceed kMaxMessage, from which the coders size their buffers. Summary also expects
// 4096 to be here.
constexpr std::size_t kSizes[] = {8, 20, 200, 1000, 4096};
// Stream compares these strings, and a kind it doesn't know is filled with random bytes.
const char* const kKinds[] = {"repeat", "near", "text", "random"};
constexpr std::size_t kMaxMessage = 4096;
// Added to each block in Wire, the same for every coder, so it shifts the sizes but favours none.
constexpr std::size_t kFrame = 2;

// ---- corpus

const char* const kWords[] = {
    "the",     "service", "message",  "circuit", "client",  "upgrade", "mail",   "forum",
    "of",      "and",     "to",       "a",       "member",  "session", "news",   "in",
    "is",      "for",     "on",       "with",    "your",    "from",    "new",    "at",
    "this",    "you",     "by",       "board",   "reply",   "subject", "sent",   "read",
    "library", "file",    "download", "account", "billing", "weather", "stock",  "quote",
    "travel",  "chat",    "room",     "online",  "offline", "modem",   "number", "access",
    "help",    "index",   "today",    "price",   "order",   "item",    "list",   "page",
    "will",    "can",     "not",      "have",    "are",     "was",     "more",   "about"};

// One generator feeds all methods, so the data depends on the seed and on the order of calls.
// Adding a draw anywhere changes every message after it. The draws are reduced with % rather than
// a library distribution, whose results may differ between standard libraries.
class Corpus {
public:
    explicit Corpus(unsigned seed) : rng_(seed) {}

    Bytes Text(std::size_t n) {
        std::string s;
        bool start = true;
        // Adds whole words until there is enough, then cuts to n, so the last word may be
        // incomplete. For n = 0 the result is empty.
        while (s.size() < n) {
            std::string w = kWords[rng_() % std::size(kWords)];
            if (start) w[0] = static_cast<char>(w[0] - 'a' + 'A');
            s += w;
            // One word in ten ends a sentence, and the next one then gets a capital. Of the
            // others, one in twelve is followed by a comma.
            start = rng_() % 10 == 0;
            s += start ? ". " : rng_() % 12 == 0 ? ", " : " ";
        }
        s.resize(n);
        return Bytes(s.begin(), s.end());
    }

    Bytes Random(std::size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng_());
        return b;
    }

    // A record as a service would send it: a small binary header, then text.
    Bytes Record(std::size_t n) {
        Bytes b = Text(n);
        // Overwrites up to six bytes of the text: two from 0x10 to 0x13, then four of any value.
        // An 8-byte record thus keeps only two characters of text, while a 4096-byte one is nearly
        // all text.
        for (std::size_t i = 0; i < std::min<std::size_t>(n, 6); ++i)
            b[i] = static_cast<std::uint8_t>(i < 2 ? 0x10 + rng_() % 4 : rng_() % 256);
        return b;
    }

    // One class stream: repeats and near-repeats draw from 50 records of the size.
    std::vector<Bytes> Stream(std::size_t size, const std::string& kind, std::size_t count) {
        std::vector<Bytes> pool;
        // Built for every kind, also for text and random, which don't use it; leaving it out there
        // would shift the generator and change the later classes.
        for (int i = 0; i < 50; ++i)
            pool.push_back(Record(size));
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < count; ++i) {
            if (kind == "repeat") {
                // With 50 records and at least 256 messages per class, most messages have been
                // seen before in the stream, which a coder with history can exploit.
                out.push_back(pool[rng_() % pool.size()]);
            } else if (kind == "near") {
                Bytes m = pool[rng_() % pool.size()];
                // Overwrites one to three bytes. Positions may coincide and a new value may equal
                // the old, so a message can differ in fewer places or not at all.
                for (unsigned k = 1 + rng_() % 3; k > 0; --k)
                    m[rng_() % m.size()] = static_cast<std::uint8_t>(rng_());
                out.push_back(m);
            } else if (kind == "text") {
                out.push_back(Text(size));
            } else {
                out.push_back(Random(size));
            }
        }
        return out;
    }

private:
    std::mt19937 rng_;
};

// One row of the result tables: an ordered stream of messages of one size and kind. The order
// matters, since the streaming coders refer back to earlier messages.
struct Class {
    std::string name;
    std::size_t size;
    std::string kind;
    std::vector<Bytes> messages;
    // Sum of the message sizes, the base of MB/s in both directions.
    std::size_t bytes = 0;
};

std::vector<Class> MakeClasses(unsigned seed) {
    Corpus corpus(seed);
    std::vector<Class> classes;
    for (std::size_t size : kSizes) {
        for (const char* kind : kKinds) {
            // Aims at 256 KiB per class but keeps the count from 256 to 4096. For size 8, 32768 is
            // cut to 4096; size 200 gives 1310; for size 4096, 64 is raised to 256, which makes
            // that class 1 MiB.
            std::size_t count = std::clamp<std::size_t>((256 * 1024) / size, 256, 4096);
            Class c{std::to_string(size) + "/" + kind, size, kind,
                    corpus.Stream(size, kind, count)};
            for (const Bytes& m : c.messages)
                c.bytes += m.size();
            classes.push_back(std::move(c));
        }
    }
    return classes;
}

// ---- the coders

class Encoder {
public:
    virtual ~Encoder() = default;
    // The view points to memory the coder may reuse, so it must be copied if it is needed after
    // the next call. Messages of a class have to be passed in order.
    virtual View Encode(const std::uint8_t* in, std::size_t n) = 0;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // Takes the blocks in the order they were encoded, each exactly once, or a streaming decoder
    // loses step with its encoder. The view has the same short life as that of Encode.
    virtual View Decode(const std::uint8_t* in, std::size_t n) = 0;
};

// Nothing here catches the exception, so a failing coder ends the benchmark instead of yielding
// figures for wrong output.
void Require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

class DcEnc : public Encoder {
public:
    DcEnc() { c_->set_trace(0); }
    View Encode(const std::uint8_t* in, std::size_t n) override {
        // The block isn't returned by Compress but fetched with LastBlock, so the result is
        // checked before the view is taken.
        Require(static_cast<bool>(c_->Compress(in, n, nullptr, 0)), "dc compress");
        return c_->LastBlock();
    }

private:
    std::unique_ptr<DcCompressor> c_ = std::make_unique<DcCompressor>();
};

class DcDec : public Decoder {
public:
    DcDec() { e_->set_trace(0); }
    View Decode(const std::uint8_t* in, std::size_t n) override {
        // As in DcEnc, the output is fetched only after success has been checked.
        Require(static_cast<bool>(e_->Expand(in, n, nullptr, 0)), "dc expand");
        return e_->LastOutput();
    }

private:
    std::unique_ptr<DcExpander> e_ = std::make_unique<DcExpander>();
};

// zlib's allocations, counted for the memory table.
std::size_t g_zlibBytes = 0;
voidpf ZAlloc(voidpf, uInt items, uInt size) {
    g_zlibBytes += static_cast<std::size_t>(items) * size;
    return calloc(items, size);
}
void ZFree(voidpf, voidpf p) {
    free(p);
}

// Raw deflate level 6. Without a dictionary: one stream for the whole class, a sync flush
// after every message. With one: every message on its own, primed with the dictionary.
class ZlibEnc : public Encoder {
public:
    // A null dict selects the streaming form. Otherwise the dictionary is only pointed to and must
    // outlive the coder.
    explicit ZlibEnc(const Bytes* dict) : dict_(dict) {
        s_.zalloc = ZAlloc;
        s_.zfree = ZFree;
        // The negative window size asks for raw deflate with a 32 KiB window, without zlib's
        // header and checksum, which would otherwise add to every message on the wire in the
        // dictionary form.
        Require(deflateInit2(&s_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK, "zlib");
    }
    ~ZlibEnc() override { deflateEnd(&s_); }
    View Encode(const std::uint8_t* in, std::size_t n) override {
        if (dict_) {
            // The reset discards the history, dictionary included, so the dictionary has to be set
            // again for each message. That work is part of the measured time.
            deflateReset(&s_);
            deflateSetDictionary(&s_, dict_->data(), static_cast<uInt>(dict_->size()));
        }
        // zlib's interface takes a pointer to non-const, but deflate doesn't write to its input.
        s_.next_in = const_cast<Bytef*>(in);
        s_.avail_in = static_cast<uInt>(n);
        s_.next_out = out_;
        s_.avail_out = sizeof out_;
        // A sync flush pushes out everything for this message and keeps the window for the next;
        // its empty block, ending in 00 00 FF FF, is counted in the wire size. Finishing instead
        // ends the stream, hence the different result code expected below.
        int rc = deflate(&s_, dict_ ? Z_FINISH : Z_SYNC_FLUSH);
        Require(rc == (dict_ ? Z_STREAM_END : Z_OK) && s_.avail_in == 0, "deflate");
        return {out_, sizeof out_ - s_.avail_out};
    }

private:
    const Bytes* dict_;
    z_stream s_{};
    // Larger than any message, as random data grows a little when deflated.
    std::uint8_t out_[2 * kMaxMessage + 64];
};

class ZlibDec : public Decoder {
public:
    explicit ZlibDec(const Bytes* dict) : dict_(dict) {
        s_.zalloc = ZAlloc;
        s_.zfree = ZFree;
        Require(inflateInit2(&s_, -15) == Z_OK, "zlib");
    }
    ~ZlibDec() override { inflateEnd(&s_); }
    View Decode(const std::uint8_t* in, std::size_t n) override {
        if (dict_) {
            inflateReset(&s_);
            // Raw deflate data carries no request for a dictionary, so it must be set up front;
            // inflate would not ask for it.
            inflateSetDictionary(&s_, dict_->data(), static_cast<uInt>(dict_->size()));
        }
        s_.next_in = const_cast<Bytef*>(in);
        s_.avail_in = static_cast<uInt>(n);
        s_.next_out = out_;
        s_.avail_out = sizeof out_;
        int rc = inflate(&s_, dict_ ? Z_FINISH : Z_SYNC_FLUSH);
        // In the streaming form the stream never ends, so Z_OK is the normal result there.
        Require(rc == (dict_ ? Z_STREAM_END : Z_OK), "inflate");
        return {out_, sizeof out_ - s_.avail_out};
    }

private:
    const Bytes* dict_;
    z_stream s_{};
    std::uint8_t out_[kMaxMessage];
};

// lz4 streaming: the earlier messages of the stream, kept in a ring of the same layout on
// both sides, are the dictionary.
constexpr std::size_t kRing = 64 * 1024 + 2 * kMaxMessage;

class Lz4Enc : public Encoder {
public:
    Lz4Enc() : s_(LZ4_createStream()) {}
    ~Lz4Enc() override { LZ4_freeStream(s_); }
    View Encode(const std::uint8_t* in, std::size_t n) override {
        std::uint8_t* dst = ring_.data() + pos_;
        // lz4 refers to earlier messages by their place in memory, so each is copied into the ring
        // and left there. Compressing straight from the caller's buffer would depend on where that
        // lies. The copy is part of the measured time.
        std::memcpy(dst, in, n);
        // The last argument is the acceleration; 1 is lz4's default.
        int c = LZ4_compress_fast_continue(s_, reinterpret_cast<const char*>(dst),
                                           reinterpret_cast<char*>(out_), static_cast<int>(n),
                                           sizeof out_, 1);
        Require(c > 0, "lz4");
        pos_ += n;
        // Wraps once fewer than kMaxMessage bytes might be left. The limit is 69632, so a message
        // starting at 69631 still ends within the 73728 bytes.
        if (pos_ >= kRing - kMaxMessage) pos_ = 0;
        return {out_, static_cast<std::size_t>(c)};
    }

private:
    LZ4_stream_t* s_;
    Bytes ring_ = Bytes(kRing);
    std::size_t pos_ = 0;
    // lz4's own bound for the worst case, so incompressible messages fit too.
    std::uint8_t out_[LZ4_COMPRESSBOUND(kMaxMessage)];
};

class Lz4Dec : public Decoder {
public:
    Lz4Dec() : s_(LZ4_createStreamDecode()) {}
    ~Lz4Dec() override { LZ4_freeStreamDecode(s_); }
    View Decode(const std::uint8_t* in, std::size_t n) override {
        std::uint8_t* dst = ring_.data() + pos_;
        // Decodes straight into the ring, where the result serves as history for later blocks; the
        // caller must not alter it through the view.
        int d = LZ4_decompress_safe_continue(s_, reinterpret_cast<const char*>(in),
                                             reinterpret_cast<char*>(dst), static_cast<int>(n),
                                             kMaxMessage);
        // Also rejects a block that expands to nothing, so empty messages can't be used with this
        // pair.
        Require(d > 0, "lz4");
        pos_ += static_cast<std::size_t>(d);
        // Must be the same rule as in Lz4Enc. If the two sides wrapped at different points,
        // references to earlier messages could reach data already overwritten.
        if (pos_ >= kRing - kMaxMessage) pos_ = 0;
        return {dst, static_cast<std::size_t>(d)};
    }

private:
    LZ4_streamDecode_t* s_;
    Bytes ring_ = Bytes(kRing);
    std::size_t pos_ = 0;
};

// zstd level 3 with a dictionary trained on another sample of the corpus; no checksum, no
// dictionary id in the frames.
struct ZstdDicts {
    // The contexts refer to both dictionaries without copying them, so these must outlive every
    // ZstdEnc and ZstdDec.
    ZSTD_CDict* c = nullptr;
    ZSTD_DDict* d = nullptr;
};

class ZstdEnc : public Encoder {
public:
    explicit ZstdEnc(const ZstdDicts& dicts) : c_(ZSTD_createCCtx()) {
        // The compression level comes from the prepared dictionary, which Train builds for level
        // 3. The reference stays in force for all later frames.
        ZSTD_CCtx_refCDict(c_, dicts.c);
        ZSTD_CCtx_setParameter(c_, ZSTD_c_dictIDFlag, 0);
        ZSTD_CCtx_setParameter(c_, ZSTD_c_checksumFlag, 0);
    }
    ~ZstdEnc() override { ZSTD_freeCCtx(c_); }
    View Encode(const std::uint8_t* in, std::size_t n) override {
        // Writes one complete frame per message. Only the dictionary is shared between messages,
        // so earlier ones don't help here, unlike in the streaming coders.
        std::size_t r = ZSTD_compress2(c_, out_, sizeof out_, in, n);
        Require(!ZSTD_isError(r), "zstd");
        return {out_, r};
    }
    std::size_t Memory() const { return ZSTD_sizeof_CCtx(c_); }

private:
    ZSTD_CCtx* c_;
    std::uint8_t out_[ZSTD_COMPRESSBOUND(kMaxMessage)];
};

class ZstdDec : public Decoder {
public:
    explicit ZstdDec(const ZstdDicts& dicts) : d_(ZSTD_createDCtx()) {
        // The frames carry no dictionary id, so a wrong dictionary would not be noticed by its id;
        // both sides have to get theirs from the same ZstdDicts.
        ZSTD_DCtx_refDDict(d_, dicts.d);
    }
    ~ZstdDec() override { ZSTD_freeDCtx(d_); }
    View Decode(const std::uint8_t* in, std::size_t n) override {
        std::size_t r = ZSTD_decompressDCtx(d_, out_, sizeof out_, in, n);
        Require(!ZSTD_isError(r), "zstd");
        return {out_, r};
    }
    std::size_t Memory() const { return ZSTD_sizeof_DCtx(d_); }

private:
    ZSTD_DCtx* d_;
    std::uint8_t out_[kMaxMessage];
};

// Holds factories rather than coders, because every class, timed iteration and memory probe starts
// from fresh state.
struct Peer {
    std::string name;
    std::function<std::unique_ptr<Encoder>()> enc;
    std::function<std::unique_ptr<Decoder>()> dec;
};

// ---- the run

struct Shared {
    // Seed 1 is for the measured messages; Train uses another, so the dictionary isn't trained on
    // the very data it is tested with.
    std::vector<Class> classes = MakeClasses(1);
    Bytes dict;
    ZstdDicts zstd;
    // The factories in here refer to dict and zstd of this same object, so it must stay where it
    // is.
    std::vector<Peer> peers;
    // Blocks of each class per peer, for the expanding runs and the wire counts.
    std::map<std::string, std::vector<Bytes>> blocks;
};

Shared& S() {
    // Built on first use and kept until the program ends, so pointers into it remain good while
    // the benchmarks run.
    static Shared s;
    return s;
}

void Train(Shared& s) {
    std::vector<Class> sample = MakeClasses(99);
    Bytes all;
    std::vector<std::size_t> sizes;
    for (const Class& c : sample) {
        // The same number from each class, so that classes with many small messages don't
        // outnumber the rest. With 20 classes this gives 4000 samples and about 4.26 million
        // bytes, mostly from the largest size.
        for (std::size_t i = 0; i < std::min<std::size_t>(c.messages.size(), 200); ++i) {
            all.insert(all.end(), c.messages[i].begin(), c.messages[i].end());
            sizes.push_back(c.messages[i].size());
        }
    }
    // 16 KiB is the upper limit; the trainer returns the size actually used and the buffer is cut
    // to it.
    s.dict.resize(16 * 1024);
    // Takes the samples end to end in one buffer with their sizes in a second list, so both must
    // be in the same order.
    std::size_t n = ZDICT_trainFromBuffer(s.dict.data(), s.dict.size(), all.data(), sizes.data(),
                                          static_cast<unsigned>(sizes.size()));
    Require(!ZDICT_isError(n), "dictionary training");
    s.dict.resize(n);
    s.zstd.c = ZSTD_createCDict(s.dict.data(), s.dict.size(), 3);
    s.zstd.d = ZSTD_createDDict(s.dict.data(), s.dict.size());
}

// For example dc/4096/text. The same key finds the blocks and, with compress/ or expand/ in front,
// names the benchmark, so Summary can look up its speed.
std::string Key(const std::string& peer, const Class& c) {
    return peer + "/" + c.name;
}

void Prepare(Shared& s) {
    // Comes first because the round trip below already uses the dictionaries.
    Train(s);
    const Bytes& dict = s.dict;
    const ZstdDicts& z = s.zstd;
    s.peers = {
        {"dc", [] { return std::make_unique<DcEnc>(); }, [] { return std::make_unique<DcDec>(); }},
        {"zlib6-stream", [] { return std::make_unique<ZlibEnc>(nullptr); },
         [] { return std::make_unique<ZlibDec>(nullptr); }},
        {"zlib6-dict", [&dict] { return std::make_unique<ZlibEnc>(&dict); },
         [&dict] { return std::make_unique<ZlibDec>(&dict); }},
        {"lz4-stream", [] { return std::make_unique<Lz4Enc>(); },
         [] { return std::make_unique<Lz4Dec>(); }},
        {"zstd-dict", [&z] { return std::make_unique<ZstdEnc>(z); },
         [&z] { return std::make_unique<ZstdDec>(z); }},
    };
    // Code every class once and check the round trip before anything is timed.
    for (const Peer& p : s.peers) {
        for (const Class& c : s.classes) {
            // A new pair for each class, so no class profits from the history of the one before.
            auto enc = p.enc();
            auto dec = p.dec();
            std::vector<Bytes>& blocks = s.blocks[Key(p.name, c)];
            for (const Bytes& m : c.messages) {
                View b = enc->Encode(m.data(), m.size());
                // The view may be overwritten by the next Encode, so the block is copied; decoding
                // the copy also tests just what Expand will later read. Blocks are appended, so
                // Prepare may run only once.
                blocks.emplace_back(b.begin(), b.end());
                View back = dec->Decode(blocks.back().data(), blocks.back().size());
                // The sizes are compared first, which keeps the comparison of contents within the
                // message.
                Require(back.size() == m.size() && std::equal(back.begin(), back.end(), m.begin()),
                        "round trip");
            }
        }
    }
}

// The mean block size with the frame added. Blocks of 10 and 20 bytes give (12 + 22) / 2 = 17. The
// list must not be empty, as its length is the divisor.
double Wire(const std::vector<Bytes>& blocks) {
    std::size_t total = 0;
    for (const Bytes& b : blocks)
        total += b.size() + kFrame;
    return static_cast<double>(total) / static_cast<double>(blocks.size());
}

void Compress(benchmark::State& state, const Peer* peer, const Class* c) {
    for (auto _ : state) {
        // Creating and destroying the state are kept out of the time. One iteration codes the
        // whole class from a fresh state, so it includes the early messages, for which there is
        // little history yet.
        state.PauseTiming();
        auto enc = peer->enc();
        state.ResumeTiming();
        for (const Bytes& m : c->messages)
            benchmark::DoNotOptimize(enc->Encode(m.data(), m.size()).data());
        state.PauseTiming();
        enc.reset();
        state.ResumeTiming();
    }
    // kIsRate divides the total by the elapsed time. The total is the message bytes of all
    // iterations in units of a million, not of 1 MiB.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(c->bytes) *
                                                    static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    // Uses the blocks from Prepare; the encoder starts from the same state here, and counting
    // again would cost time.
    state.counters["wire"] = Wire(S().blocks[Key(peer->name, *c)]);
}

void Expand(benchmark::State& state, const Peer* peer, const Class* c) {
    // Looked up before the loop, so that the search in the map isn't timed.
    const std::vector<Bytes>& blocks = S().blocks[Key(peer->name, *c)];
    for (auto _ : state) {
        state.PauseTiming();
        auto dec = peer->dec();
        state.ResumeTiming();
        // The blocks form one stream and must be decoded from the first on with a fresh decoder,
        // so a whole class is again the smallest unit.
        for (const Bytes& b : blocks)
            benchmark::DoNotOptimize(dec->Decode(b.data(), b.size()).data());
        state.PauseTiming();
        dec.reset();
        state.ResumeTiming();
    }
    // Counts the expanded bytes, not the block bytes, so a better ratio doesn't lower the figure
    // and both directions can be compared.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(c->bytes) *
                                                    static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Keeps every run's counters for the summary.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("MB/s");
            // The function name is the registered name alone, without the suffix the library adds
            // for the minimum time, so it matches the key built in Summary. If a name is reported
            // more than once, the last value stays.
            if (it != r.counters.end()) speed[r.run_name.function_name] = it->second.value;
        }
        // The base class still prints the usual console lines.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> speed;
};

// Heap bytes held after building one pair of a peer's states.
std::size_t HeapOf(const std::function<void(std::vector<std::shared_ptr<void>>&)>& build) {
    // Keeps the coders alive until the second reading; they are freed on return, when the
    // difference has already been taken. Whatever build frees itself doesn't count.
    std::vector<std::shared_ptr<void>> keep;
    std::size_t before = mallinfo2().uordblks;
    build(keep);
    std::size_t after = mallinfo2().uordblks;
    return after - before;
}

void Summary(const Shared& s, const Collector& col) {
    // Gives 0 for a benchmark that did not run, for instance when a filter on the command line
    // left it out.
    auto speed = [&](const char* dir, const std::string& peer, const Class& c) {
        auto it = col.speed.find(std::string(dir) + "/" + Key(peer, c));
        return it == col.speed.end() ? 0.0 : it->second;
    };
    std::printf("\nBytes on the wire per message (2-byte frame included)\n\n| class |");
    for (const Peer& p : s.peers)
        std::printf(" %s |", p.name.c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < s.peers.size(); ++i)
        std::printf("---:|");
    std::printf("\n");
    for (const Class& c : s.classes) {
        std::printf("| %s |", c.name.c_str());
        // The shared data is const here, so at is needed; it throws if a class was never coded.
        for (const Peer& p : s.peers)
            std::printf(" %.1f |", Wire(s.blocks.at(Key(p.name, c))));
        std::printf("\n");
    }
    for (const char* dir : {"compress", "expand"}) {
        std::printf("\nMB/s %s (message bytes)\n\n| class |", dir);
        for (const Peer& p : s.peers)
            std::printf(" %s |", p.name.c_str());
        std::printf("\n|---|");
        for (std::size_t i = 0; i < s.peers.size(); ++i)
            std::printf("---:|");
        std::printf("\n");
        for (const Class& c : s.classes) {
            std::printf("| %s |", c.name.c_str());
            for (const Peer& p : s.peers)
                std::printf(" %.1f |", speed(dir, p.name, c));
            std::printf("\n");
        }
    }

    // Stays null unless kSizes has 4096 and kKinds has text; both are needed for the ratios below.
    const Class* text = nullptr;
    for (const Class& c : s.classes)
        if (c.size == 4096 && c.kind == "text") text = &c;
    double expandRatio = speed("expand", "dc", *text) / speed("expand", "zlib6-stream", *text);
    // Time is the inverse of speed, so the quotient is turned round compared with the one above.
    // At 50 MB/s for zlib and 40 for dc it is 1.25, meaning dc takes a quarter longer.
    double compressTime = speed("compress", "zlib6-stream", *text) / speed("compress", "dc", *text);
    std::printf("\nTargets (4096/text against zlib6-stream in this run)\n\n");
    std::printf("- expanding speed ratio %.2f (target at least 1): %s\n", expandRatio,
                expandRatio >= 1 ? "met" : "NOT MET");
    std::printf("- compressing time ratio %.2f (target at most 2): %s\n", compressTime,
                compressTime <= 2 ? "met" : "NOT MET");
    for (const Class& c : s.classes) {
        // Leaves the repeat classes of 8 and 20 bytes.
        if (c.kind != "repeat" || c.size > 32) continue;
        double ours = Wire(s.blocks.at(Key("dc", c)));
        bool fewest = true;
        for (const Peer& p : s.peers)
            if (p.name != "dc" && Wire(s.blocks.at(Key(p.name, c))) <= ours) fewest = false;
        std::printf("- %s: %.1f bytes on the wire, fewer than every peer: %s\n", c.name.c_str(),
                    ours, fewest ? "met" : "NOT MET");
    }

    std::printf("\nMemory of one compressor and expander pair (heap bytes after creation and "
                "one message)\n\n| coder | bytes |\n|---|---:|\n");
    // The last class is 4096/random, so the probe is a message of full size that hardly
    // compresses.
    const Bytes& probe = s.classes.back().messages.front();
    for (const Peer& p : s.peers) {
        std::size_t bytes = HeapOf([&](std::vector<std::shared_ptr<void>>& keep) {
            std::shared_ptr<Encoder> enc = p.enc();
            std::shared_ptr<Decoder> dec = p.dec();
            // A coder may allocate part of its memory only at first use, so one message is put
            // through both sides before the second reading.
            View b = enc->Encode(probe.data(), probe.size());
            // Freed when the lambda ends, so the copy doesn't appear in the result.
            Bytes block(b.begin(), b.end());
            dec->Decode(block.data(), block.size());
            keep.push_back(enc);
            keep.push_back(dec);
        });
        std::printf("| %s | %zu |\n", p.name.c_str(), bytes);
    }
    std::printf("\nsizeof(DcCompressor) %zu, sizeof(DcExpander) %zu; zstd dictionaries %zu + "
                "%zu bytes and the zlib preset dictionary %zu bytes are shared and not counted\n",
                sizeof(DcCompressor), sizeof(DcExpander), ZSTD_sizeof_CDict(s.zstd.c),
                ZSTD_sizeof_DDict(s.zstd.d), s.dict.size());
}

} // namespace

int main(int argc, char** argv) {
    // Takes the library's own options out of the arguments before any benchmark is registered.
    benchmark::Initialize(&argc, argv);
    Shared& s = S();
    Prepare(s);
    for (const Peer& p : s.peers) {
        for (const Class& c : s.classes) {
            // The benchmarks keep pointers to the peer and the class, so neither vector may change
            // after this point.
            benchmark::RegisterBenchmark(("compress/" + Key(p.name, c)).c_str(), Compress, &p, &c)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.2);
            benchmark::RegisterBenchmark(("expand/" + Key(p.name, c)).c_str(), Expand, &p, &c)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.2);
        }
    }
    Collector col;
    // The collector replaces the standard console reporter, and Summary needs the speeds it
    // gathers, so the tables come after the run.
    benchmark::RunSpecifiedBenchmarks(&col);
    Summary(s, col);
    benchmark::Shutdown();
    return 0;
}
