// The block compressor against zlib, lz4 and zstd on a synthetic corpus of circuit-like
// traffic, on real text (the headers under /usr/include and the licenses under
// /usr/share/common-licenses, cut into messages) and on a repeating input. Each class is one
// ordered stream, coded with fresh state on both sides; every coder gets the same messages in
// the same order. Each benchmark runs 5 times, the runs of all coders interleaved, and the
// medians are reported: bytes on the wire per message (with the 2-byte frame), the
// compressed share of the real text, MB/s of message bytes compressing and expanding; then
// the targets and the memory of the states.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <malloc.h>
#include <zdict.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dc.h"
#include "repeating_input.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// Summary looks up the class 4096/text and dereferences it unchecked, so 4096 must stay here and
// "text" in kKinds.
constexpr std::size_t kSizes[] = {8, 20, 200, 1000, 4096};
const char* const kKinds[] = {"repeat", "near", "text", "random"};
// The coders' output buffers and the lz4 rings are sized from this, so no class may hold a longer
// message.
constexpr std::size_t kMaxMessage = 4096;
// Added to every block in Wire; the compressed share in RealSummary leaves it out.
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

// A single generator feeds all the methods, so the content depends on the seed and on the order of
// calls. Adding or removing one draw changes everything produced after it.
class Corpus {
public:
    explicit Corpus(unsigned seed) : rng_(seed) {}

    Bytes Text(std::size_t n) {
        std::string s;
        bool start = true;
        // Whole words are added until the text is long enough, then it is cut to exactly n, often
        // in the middle of a word.
        while (s.size() < n) {
            std::string w = kWords[rng_() % std::size(kWords)];
            // The arithmetic holds only for a lower-case first letter, which every entry of kWords
            // has.
            if (start) w[0] = static_cast<char>(w[0] - 'a' + 'A');
            s += w;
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
        // The first two bytes take one of four values, 0x10 to 0x13, and the next four take any
        // value. A record of 8 bytes thus keeps only 2 bytes of text, while one of 4096 is nearly
        // all text.
        for (std::size_t i = 0; i < std::min<std::size_t>(n, 6); ++i)
            b[i] = static_cast<std::uint8_t>(i < 2 ? 0x10 + rng_() % 4 : rng_() % 256);
        return b;
    }

    // One class stream: repeats and near-repeats draw from 50 records of the size.
    std::vector<Bytes> Stream(std::size_t size, const std::string& kind, std::size_t count) {
        std::vector<Bytes> pool;
        // The pool is drawn for text and random streams as well, which do not use it. Skipping it
        // there would shift the generator and change all the later classes.
        for (int i = 0; i < 50; ++i)
            pool.push_back(Record(size));
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < count; ++i) {
            if (kind == "repeat") {
                out.push_back(pool[rng_() % pool.size()]);
            } else if (kind == "near") {
                Bytes m = pool[rng_() % pool.size()];
                // One to three bytes are overwritten. The same position may be hit twice and a new
                // byte may equal the old one, so a few of these messages are exact repeats.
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

struct Class {
    std::string name;
    std::size_t size;
    std::string kind;
    std::vector<Bytes> messages;
    // The sum of the message lengths: the basis of the MB/s figures and the divisor of the
    // compressed share.
    std::size_t bytes = 0;
    bool synthetic = true; // the dictionary coders run on the synthetic classes only
};

std::vector<Class> MakeClasses(unsigned seed) {
    Corpus corpus(seed);
    std::vector<Class> classes;
    for (std::size_t size : kSizes) {
        for (const char* kind : kKinds) {
            // About 256 KB per class, held between 256 and 4096 messages: size 8 would give 32768
            // and is cut to 4096, size 200 gives 1310, and size 4096 would give 64 and is raised
            // to 256, which makes 1 MB.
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

// The files below dir (only those ending in suffix, when given) concatenated in sorted path
// order, 3 MB at most; links are passed over so that no file counts twice.
Bytes LoadTree(const char* dir, const char* suffix) {
    namespace fs = std::filesystem;
    constexpr std::size_t kMax = 3u << 20;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        std::printf("real text: %s is missing; its classes are skipped\n", dir);
        return {};
    }
    std::vector<std::string> files;
    // The error_code forms keep the walk from throwing. A failure on the way ends it, and the
    // files found so far are still used.
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied,
                                             ec),
         end;
         it != end; it.increment(ec)) {
        if (ec) break;
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        if (suffix && it->path().extension() != suffix) continue;
        files.push_back(it->path().string());
    }
    // Directory order is not defined. Sorting makes the same tree give the same bytes, and the
    // same cut at the limit, on every run.
    std::sort(files.begin(), files.end());
    Bytes all;
    for (const std::string& f : files) {
        if (all.size() >= kMax) break;
        std::FILE* fp = std::fopen(f.c_str(), "rb");
        if (!fp) continue;
        std::uint8_t buf[65536];
        std::size_t n;
        // The last insertion is trimmed so that the total stops exactly at kMax: with 3,100,000
        // bytes held, only 45,728 of a full buffer are added.
        while (all.size() < kMax && (n = std::fread(buf, 1, sizeof buf, fp)) > 0)
            all.insert(all.end(), buf, buf + std::min(n, kMax - all.size()));
        std::fclose(fp);
    }
    return all;
}

// Consecutive messages of size bytes (the last one may be shorter).
Class Cut(const std::string& name, const Bytes& all, std::size_t size) {
    // The tree's name becomes the kind, which RealSummary compares with "repeating" to choose the
    // targets; the class name becomes, for example, headers/200.
    Class c{name + "/" + std::to_string(size), size, name, {}};
    c.synthetic = false;
    // With 4500 bytes and a size of 1000 this gives four full messages and one of 500. Empty input
    // gives no messages at all, and Wire would then divide by zero.
    for (std::size_t at = 0; at < all.size(); at += size)
        c.messages.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                                all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + size)));
    c.bytes = all.size();
    return c;
}

void AddRealClasses(std::vector<Class>& classes) {
    const struct {
        const char* name;
        const char* dir;
        const char* suffix;
    } trees[] = {{"headers", "/usr/include", ".h"}, {"licenses", "/usr/share/common-licenses", nullptr}};
    for (const auto& tree : trees) {
        Bytes all = LoadTree(tree.dir, tree.suffix);
        // A missing or empty tree is left out here, so no class without messages reaches the
        // benchmarks.
        if (all.empty()) continue;
        for (std::size_t size : {200, 1000, 4096})
            classes.push_back(Cut(tree.name, all, size));
    }
    classes.push_back(Cut("repeating", dctest::RepeatingInput(), 4096));
}

// ---- the coders

class Encoder {
public:
    virtual ~Encoder() = default;
    // The result may point into the coder's own buffer and counts as valid only until the next
    // call, so a caller that keeps a block must copy it. Stream coders also carry history, so the
    // order of calls matters.
    virtual View Encode(const std::uint8_t* in, std::size_t n) = 0;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // Blocks must arrive in the order in which the matching encoder made them, starting from a new
    // decoder; otherwise the histories of the two sides differ.
    virtual View Decode(const std::uint8_t* in, std::size_t n) = 0;
};

void Require(bool ok, const char* what) {
    // Nothing here catches this, so a coder error ends the program instead of leaving wrong
    // figures in the tables.
    if (!ok) throw std::runtime_error(what);
}

class DcEnc : public Encoder {
public:
    DcEnc() { c_->set_trace(0); }
    View Encode(const std::uint8_t* in, std::size_t n) override {
        // No output buffer is passed; the block is taken from the compressor itself through
        // LastBlock.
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

// Raw deflate (default window and memory level). Without a dictionary: one stream for the
// whole class, a sync flush after every message. With one: every message on its own, primed
// with the dictionary.
class ZlibEnc : public Encoder {
public:
    ZlibEnc(int level, const Bytes* dict) : dict_(dict) {
        // The allocators must be in place before the init call, which already allocates through
        // them.
        s_.zalloc = ZAlloc;
        s_.zfree = ZFree;
        Require(deflateInit2(&s_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK, "zlib");
    }
    ~ZlibEnc() override { deflateEnd(&s_); }
    View Encode(const std::uint8_t* in, std::size_t n) override {
        if (dict_) {
            // Resetting drops the history of the previous message, and the dictionary has to be
            // set again after each reset, before any input is given.
            deflateReset(&s_);
            deflateSetDictionary(&s_, dict_->data(), static_cast<uInt>(dict_->size()));
        }
        s_.next_in = const_cast<Bytef*>(in);
        s_.avail_in = static_cast<uInt>(n);
        s_.next_out = out_;
        s_.avail_out = sizeof out_;
        // A sync flush pushes out all pending output up to a byte boundary and keeps the window,
        // so the receiver can expand this message at once and later ones can refer back to it. The
        // flush marker's bytes count towards the block. Z_FINISH instead closes a stream of one
        // message.
        int rc = deflate(&s_, dict_ ? Z_FINISH : Z_SYNC_FLUSH);
        Require(rc == (dict_ ? Z_STREAM_END : Z_OK) && s_.avail_in == 0, "deflate");
        return {out_, sizeof out_ - s_.avail_out};
    }

private:
    const Bytes* dict_;
    z_stream s_{};
    // Random data grows slightly when deflated and the flush adds its marker, so the buffer is
    // larger than the largest message.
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
            // Mirrors the encoder: with a dictionary every block is a complete stream, so the
            // state starts afresh and is primed with the same bytes before the input is read.
            inflateReset(&s_);
            inflateSetDictionary(&s_, dict_->data(), static_cast<uInt>(dict_->size()));
        }
        s_.next_in = const_cast<Bytef*>(in);
        s_.avail_in = static_cast<uInt>(n);
        s_.next_out = out_;
        s_.avail_out = sizeof out_;
        int rc = inflate(&s_, dict_ ? Z_FINISH : Z_SYNC_FLUSH);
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

// lz4 refers to earlier messages by their place in memory, so they must stay unchanged where they
// were compressed. That is why the input is first copied into the ring instead of being compressed
// from the caller's buffer.
class Lz4Enc : public Encoder {
public:
    Lz4Enc() : s_(LZ4_createStream()) {}
    ~Lz4Enc() override { LZ4_freeStream(s_); }
    View Encode(const std::uint8_t* in, std::size_t n) override {
        std::uint8_t* dst = ring_.data() + pos_;
        std::memcpy(dst, in, n);
        int c = LZ4_compress_fast_continue(s_, reinterpret_cast<const char*>(dst),
                                           reinterpret_cast<char*>(out_), static_cast<int>(n),
                                           sizeof out_, 1);
        Require(c > 0, "lz4");
        pos_ += n;
        // The ring has 73,728 bytes and the position returns to 0 once it reaches 69,632, so a
        // message of 4096 always fits. The last 64 KB, as far back as lz4 can refer, then begin at
        // 4096 or later, so writing at 0 does not touch them.
        if (pos_ >= kRing - kMaxMessage) pos_ = 0;
        return {out_, static_cast<std::size_t>(c)};
    }

private:
    LZ4_stream_t* s_;
    Bytes ring_ = Bytes(kRing);
    std::size_t pos_ = 0;
    // The bound for the worst case, so that even a random message cannot fail for lack of room.
    std::uint8_t out_[LZ4_COMPRESSBOUND(kMaxMessage)];
};

class Lz4Dec : public Decoder {
public:
    Lz4Dec() : s_(LZ4_createStreamDecode()) {}
    ~Lz4Dec() override { LZ4_freeStreamDecode(s_); }
    View Decode(const std::uint8_t* in, std::size_t n) override {
        // Expands straight into the ring, so the output is at the same time the history for the
        // next blocks. The position must move exactly as in Lz4Enc, which it does because d equals
        // the length of the original message.
        std::uint8_t* dst = ring_.data() + pos_;
        int d = LZ4_decompress_safe_continue(s_, reinterpret_cast<const char*>(in),
                                             reinterpret_cast<char*>(dst), static_cast<int>(n),
                                             kMaxMessage);
        Require(d > 0, "lz4");
        pos_ += static_cast<std::size_t>(d);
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
    // The coders refer to these dictionaries without copying them, so both must outlive every
    // ZstdEnc and ZstdDec.
    ZSTD_CDict* c = nullptr;
    ZSTD_DDict* d = nullptr;
};

class ZstdEnc : public Encoder {
public:
    explicit ZstdEnc(const ZstdDicts& dicts) : c_(ZSTD_createCCtx()) {
        // The compression level comes with the dictionary, which Train builds for level 3, so it
        // is not set again here.
        ZSTD_CCtx_refCDict(c_, dicts.c);
        // Without the id a frame does not say which dictionary it needs; the decoder works only
        // because it is given the matching one beforehand.
        ZSTD_CCtx_setParameter(c_, ZSTD_c_dictIDFlag, 0);
        ZSTD_CCtx_setParameter(c_, ZSTD_c_checksumFlag, 0);
    }
    ~ZstdEnc() override { ZSTD_freeCCtx(c_); }
    View Encode(const std::uint8_t* in, std::size_t n) override {
        // Each call makes one complete frame, so no message depends on an earlier one.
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

// zstd level 1 as one stream for the whole class: one context, a flush after every message.
class ZstdStreamEnc : public Encoder {
public:
    ZstdStreamEnc() : c_(ZSTD_createCCtx()) {
        ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, 1);
    }
    ~ZstdStreamEnc() override { ZSTD_freeCCtx(c_); }
    View Encode(const std::uint8_t* in, std::size_t n) override {
        ZSTD_inBuffer src{in, n, 0};
        ZSTD_outBuffer dst{out_, sizeof out_, 0};
        std::size_t left;
        do {
            // The call returns how much is still held inside the context. Stopping before 0 would
            // leave the tail of this message to come out with the next one.
            left = ZSTD_compressStream2(c_, &dst, &src, ZSTD_e_flush);
            Require(!ZSTD_isError(left), "zstd");
        } while (left != 0);
        return {out_, dst.pos};
    }

private:
    ZSTD_CCtx* c_;
    std::uint8_t out_[ZSTD_COMPRESSBOUND(kMaxMessage) + 64];
};

class ZstdStreamDec : public Decoder {
public:
    ZstdStreamDec() : d_(ZSTD_createDCtx()) {}
    ~ZstdStreamDec() override { ZSTD_freeDCtx(d_); }
    View Decode(const std::uint8_t* in, std::size_t n) override {
        ZSTD_inBuffer src{in, n, 0};
        ZSTD_outBuffer dst{out_, sizeof out_, 0};
        while (src.pos < src.size) {
            std::size_t r = ZSTD_decompressStream(d_, &dst, &src);
            // The buffer holds two of the largest messages, so a correct one can never fill it. A
            // full buffer would mean that output may still be waiting in the context, and is
            // treated as an error.
            Require(!ZSTD_isError(r) && dst.pos < dst.size, "zstd");
        }
        return {out_, dst.pos};
    }

private:
    ZSTD_DCtx* d_;
    std::uint8_t out_[2 * kMaxMessage];
};

// Holds factories, not coders, because every class and every timed pass needs fresh state. The
// names carry meaning: "-dict" limits a peer to the synthetic classes, and the summaries look up
// "dc" and "zlib6-stream" by name.
struct Peer {
    std::string name;
    std::function<std::unique_ptr<Encoder>()> enc;
    std::function<std::unique_ptr<Decoder>()> dec;
};

// ---- the run

struct Shared {
    // Complete as soon as Shared is built. The benchmarks keep pointers to the elements, so the
    // vector must not change once they are registered.
    std::vector<Class> classes = [] {
        std::vector<Class> c = MakeClasses(1);
        AddRealClasses(c);
        return c;
    }();
    Bytes dict;
    ZstdDicts zstd;
    std::vector<Peer> peers;
    // Blocks of each class per peer, for the expanding runs and the wire counts.
    std::map<std::string, std::vector<Bytes>> blocks;
};

Shared& S() {
    // Built on the first call, which main makes before any benchmark runs, so making the corpus
    // and reading the files is never timed.
    static Shared s;
    return s;
}

void Train(Shared& s) {
    // Another seed than the measured corpus, so the dictionary learns the style of the data but
    // not the very messages it is tested on.
    std::vector<Class> sample = MakeClasses(99);
    Bytes all;
    std::vector<std::size_t> sizes;
    for (const Class& c : sample) {
        // No class has fewer than 256 messages, so each of the 20 classes gives 200 and the
        // training set has 4000 samples, with small and large sizes equally represented by number.
        for (std::size_t i = 0; i < std::min<std::size_t>(c.messages.size(), 200); ++i) {
            all.insert(all.end(), c.messages[i].begin(), c.messages[i].end());
            sizes.push_back(c.messages[i].size());
        }
    }
    s.dict.resize(16 * 1024);
    std::size_t n = ZDICT_trainFromBuffer(s.dict.data(), s.dict.size(), all.data(), sizes.data(),
                                          static_cast<unsigned>(sizes.size()));
    Require(!ZDICT_isError(n), "dictionary training");
    // Training may fill less than the 16 KB offered. The zlib coders read this buffer directly, so
    // it must not change after this.
    s.dict.resize(n);
    s.zstd.c = ZSTD_createCDict(s.dict.data(), s.dict.size(), 3);
    s.zstd.d = ZSTD_createDDict(s.dict.data(), s.dict.size());
}

std::string Key(const std::string& peer, const Class& c) {
    // Used for the stored blocks and, with "compress/" or "expand/" in front, for the benchmark
    // names: compress/dc/200/text, for example. Summary builds the same strings to find its
    // figures.
    return peer + "/" + c.name;
}

bool Runs(const Peer& p, const Class& c) {
    // Pairs refused here have no stored blocks, so a table that looked them up with at() would
    // throw.
    return c.synthetic || p.name.find("-dict") == std::string::npos;
}

void Prepare(Shared& s) {
    // Has to come first: the factories below hold references to the dictionaries, and the loop at
    // the end already uses them.
    Train(s);
    const Bytes& dict = s.dict;
    const ZstdDicts& z = s.zstd;
    s.peers = {
        {"dc", [] { return std::make_unique<DcEnc>(); }, [] { return std::make_unique<DcDec>(); }},
        {"zlib1-stream", [] { return std::make_unique<ZlibEnc>(1, nullptr); },
         [] { return std::make_unique<ZlibDec>(nullptr); }},
        {"zlib6-stream", [] { return std::make_unique<ZlibEnc>(6, nullptr); },
         [] { return std::make_unique<ZlibDec>(nullptr); }},
        {"zstd1-stream", [] { return std::make_unique<ZstdStreamEnc>(); },
         [] { return std::make_unique<ZstdStreamDec>(); }},
        {"lz4-stream", [] { return std::make_unique<Lz4Enc>(); },
         [] { return std::make_unique<Lz4Dec>(); }},
        {"zlib6-dict", [&dict] { return std::make_unique<ZlibEnc>(6, &dict); },
         [&dict] { return std::make_unique<ZlibDec>(&dict); }},
        {"zstd-dict", [&z] { return std::make_unique<ZstdEnc>(z); },
         [&z] { return std::make_unique<ZstdDec>(z); }},
    };
    // Code every class once and check the round trip before anything is timed.
    for (const Peer& p : s.peers) {
        for (const Class& c : s.classes) {
            if (!Runs(p, c)) continue;
            auto enc = p.enc();
            auto dec = p.dec();
            std::vector<Bytes>& blocks = s.blocks[Key(p.name, c)];
            for (const Bytes& m : c.messages) {
                View b = enc->Encode(m.data(), m.size());
                blocks.emplace_back(b.begin(), b.end());
                // Decoding reads the stored copy, so what is checked here is exactly what Expand
                // later times.
                View back = dec->Decode(blocks.back().data(), blocks.back().size());
                // The lengths are compared first, which keeps std::equal from reading past the end
                // of m.
                Require(back.size() == m.size() && std::equal(back.begin(), back.end(), m.begin()),
                        "round trip");
            }
        }
    }
}

double Wire(const std::vector<Bytes>& blocks) {
    std::size_t total = 0;
    for (const Bytes& b : blocks)
        total += b.size() + kFrame;
    // Blocks of 10 and 14 bytes give (12 + 16) / 2 = 14. The list must not be empty.
    return static_cast<double>(total) / static_cast<double>(blocks.size());
}

void Compress(benchmark::State& state, const Peer* peer, const Class* c) {
    for (auto _ : state) {
        // Creating and freeing the coder is kept out of the measured time; only the pass over the
        // whole class counts. The explicit reset is needed because the destructor would otherwise
        // run after the clock had started again.
        state.PauseTiming();
        auto enc = peer->enc();
        state.ResumeTiming();
        for (const Bytes& m : c->messages)
            benchmark::DoNotOptimize(enc->Encode(m.data(), m.size()).data());
        state.PauseTiming();
        enc.reset();
        state.ResumeTiming();
    }
    // All passes together, in millions of bytes, which the library divides by the measured time. A
    // class of 262,000 bytes coded in 1 ms gives 262 MB/s.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(c->bytes) *
                                                    static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["wire"] = Wire(S().blocks[Key(peer->name, *c)]);
}

void Expand(benchmark::State& state, const Peer* peer, const Class* c) {
    // Blocks made by a fresh encoder in Prepare, replayed in the same order, so a new decoder in
    // each pass rebuilds the same history.
    const std::vector<Bytes>& blocks = S().blocks[Key(peer->name, *c)];
    for (auto _ : state) {
        state.PauseTiming();
        auto dec = peer->dec();
        state.ResumeTiming();
        for (const Bytes& b : blocks)
            benchmark::DoNotOptimize(dec->Decode(b.data(), b.size()).data());
        state.PauseTiming();
        dec.reset();
        state.ResumeTiming();
    }
    // Counts the expanded bytes, not the block bytes, so a coder with smaller blocks is not shown
    // as slower for it.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(c->bytes) *
                                                    static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Keeps every repetition's speed; the summary gives their median.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("MB/s");
            // Only the single repetitions are kept. The mean, median and deviation rows also
            // arrive here and would distort the median.
            if (r.run_type == Run::RT_Iteration && it != r.counters.end())
                runs_[r.run_name.function_name].push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Median(const std::string& name) const {
        auto it = runs_.find(name);
        // A benchmark that did not run, for example because the command line filters it out,
        // counts as 0.
        if (it == runs_.end() || it->second.empty()) return 0.0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        // With an even number of runs the two middle values are averaged: 10, 20, 30 and 40 give
        // 25.
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> runs_;
};

// Heap bytes held after building one pair of a peer's states.
std::size_t HeapOf(const std::function<void(std::vector<std::shared_ptr<void>>&)>& build) {
    // Keeps the coders alive until the second reading; if build freed them on return, the
    // difference would miss them.
    std::vector<std::shared_ptr<void>> keep;
    std::size_t before = mallinfo2().uordblks;
    build(keep);
    std::size_t after = mallinfo2().uordblks;
    return after - before;
}

// Compressed share (block bytes over message bytes) and median speeds of the real text and
// the repeating input, then the speed targets against zlib -6 on them.
template <class Speed> void RealSummary(const Shared& s, Speed speed) {
    std::vector<const Peer*> peers;
    // The same rule as in Runs for classes that are not synthetic, so every lookup with at() below
    // finds its blocks.
    for (const Peer& p : s.peers)
        if (p.name.find("-dict") == std::string::npos) peers.push_back(&p);
    std::printf("\nReal text and the repeating input: compressed share / MB/s compress / MB/s "
                "expand (medians of 5)\n\n| class |");
    for (const Peer* p : peers)
        std::printf(" %s |", p->name.c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < peers.size(); ++i)
        std::printf("---:|");
    std::printf("\n");
    for (const Class& c : s.classes) {
        if (c.synthetic) continue;
        std::printf("| %s |", c.name.c_str());
        for (const Peer* p : peers) {
            std::size_t total = 0;
            for (const Bytes& b : s.blocks.at(Key(p->name, c)))
                total += b.size();
            // A share of 0.250 means that the blocks take a quarter of the message bytes, without
            // the frame.
            std::printf(" %.3f / %.1f / %.1f |",
                        static_cast<double>(total) / static_cast<double>(c.bytes),
                        speed("compress", p->name, c), speed("expand", p->name, c));
        }
        std::printf("\n");
    }
    std::printf("\nTargets on real text and the repeating input (speed of dc over zlib6-stream "
                "in this run)\n\n");
    auto target = [&](const Class& c, const char* dir, double want) {
        // Above 1 means that dc is faster: 90 MB/s against 60 MB/s gives 1.50x, which just meets a
        // target of 1.5.
        double r = speed(dir, "dc", c) / speed(dir, "zlib6-stream", c);
        std::printf("- %s %s: %.2fx (target at least %.1fx): %s\n", c.name.c_str(), dir, r, want,
                    r >= want ? "met" : "NOT MET");
    };
    for (const Class& c : s.classes) {
        if (c.synthetic) continue;
        // The repeating input has only a compressing target and 200-byte messages only an
        // expanding one. The larger sizes have both, and for expanding 4096 asks for 1.5 where
        // 1000 asks for 1.0.
        if (c.kind == "repeating") {
            target(c, "compress", 0.8);
        } else if (c.size == 200) {
            target(c, "expand", 0.3);
        } else {
            target(c, "compress", 1.0);
            target(c, "expand", c.size == 4096 ? 1.5 : 1.0);
        }
    }
}

void Summary(const Shared& s, const Collector& col) {
    auto speed = [&](const char* dir, const std::string& peer, const Class& c) {
        return col.Median(std::string(dir) + "/" + Key(peer, c));
    };
    std::printf("\nBytes on the wire per message (2-byte frame included)\n\n| class |");
    for (const Peer& p : s.peers)
        std::printf(" %s |", p.name.c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < s.peers.size(); ++i)
        std::printf("---:|");
    std::printf("\n");
    for (const Class& c : s.classes) {
        if (!c.synthetic) continue;
        std::printf("| %s |", c.name.c_str());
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
            if (!c.synthetic) continue;
            std::printf("| %s |", c.name.c_str());
            for (const Peer& p : s.peers)
                std::printf(" %.1f |", speed(dir, p.name, c));
            std::printf("\n");
        }
    }

    const Class* text = nullptr;
    for (const Class& c : s.classes)
        if (c.size == 4096 && c.kind == "text") text = &c;
    double expandRatio = speed("expand", "dc", *text) / speed("expand", "zlib6-stream", *text);
    // Time is the inverse of speed, so the division is turned round: zlib at 60 MB/s and dc at 40
    // MB/s give 1.5, meaning dc takes one and a half times as long.
    double compressTime = speed("compress", "zlib6-stream", *text) / speed("compress", "dc", *text);
    std::printf("\nTargets (4096/text against zlib6-stream in this run)\n\n");
    std::printf("- expanding speed ratio %.2f (target at least 1): %s\n", expandRatio,
                expandRatio >= 1 ? "met" : "NOT MET");
    std::printf("- compressing time ratio %.2f (target at most 2): %s\n", compressTime,
                compressTime <= 2 ? "met" : "NOT MET");
    for (const Class& c : s.classes) {
        // Leaves 8/repeat and 20/repeat.
        if (c.kind != "repeat" || c.size > 32) continue;
        double ours = Wire(s.blocks.at(Key("dc", c)));
        bool fewest = true;
        for (const Peer& p : s.peers)
            if (p.name != "dc" && Wire(s.blocks.at(Key(p.name, c))) <= ours) fewest = false;
        std::printf("- %s: %.1f bytes on the wire, fewer than every peer: %s\n", c.name.c_str(),
                    ours, fewest ? "met" : "NOT MET");
    }

    RealSummary(s, speed);

    std::printf("\nMemory of one compressor and expander pair (heap bytes after creation and "
                "one message)\n\n| coder | bytes |\n|---|---:|\n");
    const Bytes* probe = nullptr;
    for (const Class& c : s.classes)
        if (c.synthetic) probe = &c.messages.front();
    for (const Peer& p : s.peers) {
        std::size_t bytes = HeapOf([&](std::vector<std::shared_ptr<void>>& keep) {
            std::shared_ptr<Encoder> enc = p.enc();
            std::shared_ptr<Decoder> dec = p.dec();
            // Coding one message matters because some coders, zstd among them, allocate most of
            // their memory on first use.
            View b = enc->Encode(probe->data(), probe->size());
            Bytes block(b.begin(), b.end());
            dec->Decode(block.data(), block.size());
            // A shared_ptr<void> still destroys the object as its real type, so both kinds of
            // coder can share one list.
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
    // Five repetitions of every benchmark, interleaved at random across coders and classes, so
    // that a change in the machine's load falls on all coders alike; the command line may
    // say otherwise.
    std::vector<char*> args(argv, argv + argc);
    // Writable arrays, because the argument list takes char*; they live until the end of main, as
    // long as args does.
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Placed after the program's name but before the user's arguments, because the later of two
    // equal flags wins.
    args.insert(args.begin() + 1, {repetitions, interleave});
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    Shared& s = S();
    // Fills s.peers and the blocks, so it must run before the loop below takes pointers to the
    // peers.
    Prepare(s);
    for (const Peer& p : s.peers) {
        for (const Class& c : s.classes) {
            if (!Runs(p, c)) continue;
            // A class cut from real text can hold 3 MB. At 100 MB/s one pass takes about 30 ms, so
            // 0.05 s would give only about two passes, while 0.2 s gives about seven.
            const double minTime = c.synthetic ? 0.05 : 0.2;
            // The pointers go into the vectors of s, so neither vector may grow or be reassigned
            // until the benchmarks have run.
            benchmark::RegisterBenchmark(("compress/" + Key(p.name, c)).c_str(), Compress, &p, &c)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(minTime);
            benchmark::RegisterBenchmark(("expand/" + Key(p.name, c)).c_str(), Expand, &p, &c)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(minTime);
        }
    }
    Collector col;
    // Col has to be the reporter of this run, since Summary takes all its speeds from what was
    // collected here.
    benchmark::RunSpecifiedBenchmarks(&col);
    Summary(s, col);
    benchmark::Shutdown();
    return 0;
}
