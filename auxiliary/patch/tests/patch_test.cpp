// PATCH.EXE on patches made by rtpmake, and on wrong, damaged and hostile patches, which must
// leave every file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "rtp.h"
#include "testing/support/dirs.h"
#include "testing/support/limits.h"

namespace fs = std::filesystem;

namespace {

// Repeatable noise: the same seed gives the same bytes, so a test can rebuild a file instead of
// storing it. The low bits of such a generator repeat quickly, hence the shift by 16.
std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

struct File {
    std::string bytes;
    fs::perms mode = fs::perms(0644);
};
using Tree = std::map<std::string, File>; // host-relative path with "/"

// Overwrites files of the same name and leaves others alone, so a file that is not in the tree has
// to be removed by the caller. Modes are set explicitly, which keeps the umask out of later
// comparisons.
void Put(const fs::path& root, const Tree& tree) {
    for (const auto& [name, f] : tree) {
        fs::create_directories((root / name).parent_path());
        std::FILE* out = std::fopen((root / name).c_str(), "wb");
        std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
        std::fclose(out);
        fs::permissions(root / name, f.mode);
    }
}

// Every file below root with its mode and checksum; links are listed, not followed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // A regular file of mode 0644 is recorded as "420:" and its digest, since the mode is printed
    // in decimal. Directories get no entry, so an extra empty directory would not show.
    std::map<std::string, std::string> s;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string name = e.path().lexically_relative(root).string();
        // Tested first, because is_regular_file follows a link and would record the file it leads
        // to.
        if (e.is_symlink()) {
            s[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            std::FILE* f = std::fopen(e.path().c_str(), "rb");
            std::string b;
            char buf[8192];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                b.append(buf, n);
            std::fclose(f);
            s[name] = std::to_string(static_cast<int>(e.status().permissions())) + ":" +
                      rtp::Hex(rtp::Sha256(b));
        }
    }
    return s;
}

const std::string kBig = Bytes(200000, 1);

Tree OldTree() {
    return {{"A.DLL", {kBig}},
            {"APP.EXE", {Bytes(3000, 2), fs::perms(0755)}},
            {"GONE.TXT", {"old notes\n"}},
            {"SUB/DATA.DAT", {Bytes(5000, 3)}}};
}

// Against OldTree each file changes in its own way: A.DLL has ten bytes overwritten in the middle,
// APP.EXE is unrelated content, SUB/DATA.DAT grows at its end, NEW.EXE appears and GONE.TXT is
// missing.
Tree NewTree() {
    std::string big = kBig;
    big.replace(100000, 10, "0123456789");
    return {{"A.DLL", {big}},
            {"APP.EXE", {Bytes(2000, 4), fs::perms(0755)}},
            {"NEW.EXE", {Bytes(100, 5), fs::perms(0755)}},
            {"SUB/DATA.DAT", {Bytes(5000, 3) + "more"}}};
}

// The maker compares the trees in old and neu; the applier works in dir, which starts as a copy of
// the old tree and holds the patch in UPGRADE.
class Patch : public ::testing::Test {
protected:
    void SetUp() override {
        Put(old.Path(), OldTree());
        Put(neu.Path(), NewTree());
        Put(dir.Path(), OldTree());
        fs::create_directories(dir.Path() / "UPGRADE");
    }
    kittest::RunResult Make(const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {old.Host(), neu.Host(), dir.Host("UPGRADE/P.RTP")});
        return kittest::RunProgram(RTPMAKE, args);
    }
    // Takes the patch's bytes as a std::string. A string literal would select the overload below
    // and be taken as the applier's name.
    int Apply(const std::string& bytes) {
        dir.Write("UPGRADE/P.RTP", bytes);
        return Apply();
    }
    int Apply(const char* applier = "PATCH.EXE") {
        return dir.Run(applier, {"UPGRADE\\P.RTP"}).status;
    }
    // Goes through Decode, so the entries carry their data and can be altered and encoded again.
    // The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
    // value.
    std::vector<rtp::Entry> MadeEntries() {
        std::vector<rtp::Entry> entries;
        std::string why;
        EXPECT_TRUE(rtp::Decode(dir.Read("UPGRADE/P.RTP"), entries, why)) << why;
        return entries;
    }
    // Checks the expected files and that GONE.TXT is gone, but does not notice extra files; tests
    // that care also look at Temporaries.
    void ExpectNewTree() {
        for (const auto& [name, f] : NewTree()) {
            EXPECT_EQ(dir.Read(name), f.bytes) << name;
            EXPECT_EQ(fs::status(dir.Path() / name).permissions(), f.mode) << name;
        }
        EXPECT_FALSE(dir.Exists("GONE.TXT"));
    }
    // PATCH.EXE under strace, which sends `signal` at the `when`-th call of one of `calls`. A
    // sanitizer build's leak check cannot run there (it traces the process itself).
    int ApplyInjecting(const std::string& calls, const char* signal, int when) {
        // For example "inject=fsync:signal=SIGKILL:when=2" kills the run at its second fsync.
        std::string inject =
            "inject=" + calls + ":signal=" + signal + ":when=" + std::to_string(when);
        return kittest::RunProgram("/usr/bin/strace",
                                   {"-f", "-qq", "-o", "/dev/null", "-e", inject,
                                    dir.Host("PATCH.EXE"), "UPGRADE\\P.RTP"},
                                   {dir.DriveSetting(), dir.DesktopSetting(),
                                    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"})
            .status;
    }
    // The patch applier's temporary files anywhere in the program directory.
    std::vector<std::string> Temporaries() {
        // Matches on the prefix alone, which is wider than the pattern the applier cleans up, so a
        // leftover with an odd ending would be found as well.
        std::vector<std::string> found;
        for (auto& e : fs::recursive_directory_iterator(dir.Path()))
            if (e.path().filename().string().rfind("~RTP", 0) == 0) found.push_back(e.path());
        return found;
    }
    // NEW.EXE is not part of the old tree, so Put would leave it behind and the next run would
    // find it already in its new state.
    void PutOldTree() {
        fs::remove(dir.Path() / "NEW.EXE");
        Put(dir.Path(), OldTree());
    }
    kittest::TempDir old{"rtp-old"}, neu{"rtp-new"}, outside{"rtp-outside"};
    kittest::ProgramDir dir{'D', "patch"};
};

TEST_F(Patch, AppliesWhatTheMakerMadeAndAgainChangesNothing) {
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole files" : "deltas");
        auto made = Make(whole ? std::vector<std::string>{"--whole"} : std::vector<std::string>{});
        ASSERT_EQ(made.status, 0) << made.output;
        std::map<std::string, rtp::Op> ops;
        for (const auto& e : MadeEntries())
            ops[e.name] = e.op;
        rtp::Op changed = whole ? rtp::Op::Replace : rtp::Op::Delta;
        // APP.EXE is expected as a whole file in both rounds, since its new content has nothing in
        // common with the old. Names in the patch use "\", unlike the keys of the trees.
        EXPECT_EQ(ops, (std::map<std::string, rtp::Op>{{"A.DLL", changed},
                                                       {"APP.EXE", rtp::Op::Replace},
                                                       {"GONE.TXT", rtp::Op::Delete},
                                                       {"NEW.EXE", rtp::Op::Add},
                                                       {"SUB\\DATA.DAT", changed}}));
        // The staged copy in UPGRADE works on the program directory above it.
        fs::copy_file(dir.Path() / "PATCH.EXE", dir.Path() / "UPGRADE" / "PATCH.EXE",
                      fs::copy_options::overwrite_existing);
        // The argument stays "UPGRADE\P.RTP" for both copies, because the applier makes the
        // program directory current before it opens the patch.
        EXPECT_EQ(Apply(whole ? "UPGRADE/PATCH.EXE" : "PATCH.EXE"), 0);
        ExpectNewTree();
        auto after = Snapshot(dir.Path());
        // Every target now matches its `after` digest, or is absent for the deletion, so nothing
        // is written and the run still succeeds.
        EXPECT_EQ(Apply(), 0); // already applied
        EXPECT_EQ(Snapshot(dir.Path()), after);
        // Back to the old tree for the second round.
        fs::remove(dir.Path() / "NEW.EXE");
        Put(dir.Path(), OldTree());
    }
}

TEST_F(Patch, WrongDamagedOrHostilePatchesChangeNothing) {
    ASSERT_EQ(Make().status, 0);
    const std::string good = dir.Read("UPGRADE/P.RTP");
    const std::vector<rtp::Entry> entries = MadeEntries();
    // Made before the snapshot below, so the link itself counts as part of the unchanged state.
    fs::create_directory_symlink(outside.Path(), dir.Path() / "LINK");
    // Encoding again gives the altered patch a correct trailer, so it is refused for the added
    // entry and not for its checksum. The valid entries ahead of it must stay unapplied too.
    auto plus = [&](rtp::Entry extra) {
        std::vector<rtp::Entry> all = entries;
        all.push_back(std::move(extra));
        return rtp::Encode(all);
    };
    // Size and digest are correct and `before` stays zero, as Add requires, so Check accepts the
    // entry and the name or its target has to be what stops it.
    auto add = [](const std::string& name) {
        rtp::Entry e;
        e.name = name;
        e.data = "evil";
        e.size = 4;
        e.after = rtp::Sha256(e.data);
        return e;
    };
    // The digests and the size stay those of the real entry. Check does not expand deltas, so the
    // noise is found only when ApplyDelta runs, which gives code 6 and not 3.
    rtp::Entry badDelta = entries.front(); // A.DLL, a delta
    ASSERT_EQ(badDelta.op, rtp::Op::Delta);
    badDelta.data = Bytes(300, 9);
    std::vector<rtp::Entry> spoilt = entries;
    spoilt.front() = badDelta;
    std::string damaged = good;
    // One flipped bit is enough: either a field no longer makes sense or the trailer's digest
    // differs, and both give code 3.
    damaged[damaged.size() / 2] ^= 1;

    struct Case {
        const char* what;
        std::string patch;
        int code;
    };
    // The first five bad names fail ValidName. "LINK\RTPOUT.TXT" is well formed and is refused
    // because it leads outside the directory, "SUB" because it is an existing directory.
    const Case cases[] = {
        {"truncated at the end", good.substr(0, good.size() - 1), 3},
        {"truncated in an entry", good.substr(0, good.size() / 2), 3},
        {"a damaged byte", damaged, 3},
        {"not a patch", "MZ\x90", 3},
        {"parent directory", plus(add("..\\RTPOUT.TXT")), 4},
        {"parent on the way", plus(add("SUB\\..\\..\\RTPOUT.TXT")), 4},
        {"another drive", plus(add("C:\\RTPOUT.TXT")), 4},
        {"the root", plus(add("\\RTPOUT.TXT")), 4},
        {"a host separator", plus(add("SUB/RTPOUT.TXT")), 4},
        {"a link on the way", plus(add("LINK\\RTPOUT.TXT")), 4},
        {"a directory as file", plus(add("SUB")), 4},
        {"a delta that does not apply", rtp::Encode(spoilt), 6},
    };
    auto before = Snapshot(dir.Path());
    for (const Case& c : cases) {
        EXPECT_EQ(Apply(c.patch), c.code) << c.what;
        auto now = Snapshot(dir.Path());
        // Each case writes its own patch file, so that one is left out on both sides.
        now.erase("UPGRADE/P.RTP");
        auto was = before;
        was.erase("UPGRADE/P.RTP");
        EXPECT_EQ(now, was) << c.what;
        EXPECT_TRUE(fs::is_empty(outside.Path())) << c.what;
        EXPECT_FALSE(fs::exists("/RTPOUT.TXT")) << c.what;
    }

    // A wrong old file, and a disk too full for the new files.
    dir.Write("APP.EXE", "changed by hand");
    // The last case left its spoilt patch in place. With the good one, APP.EXE matches neither
    // digest, and A.DLL, checked before it, must not have been touched.
    dir.Write("UPGRADE/P.RTP", good);
    before = Snapshot(dir.Path());
    EXPECT_EQ(Apply(), 5);
    EXPECT_EQ(Snapshot(dir.Path()), before);
    Put(dir.Path(), OldTree());
    before = Snapshot(dir.Path());
    {
        // A.DLL needs 200000 bytes, twice the limit, so its temporary file cannot be completed.
        // The snapshot afterwards also shows that the partial file was removed.
        kittest::FileSizeLimit limit(100000);
        EXPECT_EQ(Apply(), 7);
    }
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// Killed while writing its new files (at a flush) or while putting them in place (at a rename),
// its rerun finishes the patch and leaves none of the killed run's temporary files.
TEST_F(Patch, KilledAtEachStepLeavesNoTemporaryFileAfterItsRerun) {
    ASSERT_EQ(Make().status, 0);
    // GONE.TXT is only deleted, so it gets no temporary file. The loops count on one flush and one
    // rename for each new file.
    constexpr int kNewFiles = 4; // A.DLL, APP.EXE, NEW.EXE, SUB\DATA.DAT
    for (const char* calls : {"fsync", "rename,renameat,renameat2"}) {
        for (int when = 1; when <= kNewFiles; ++when) {
            SCOPED_TRACE(std::string(calls) + " " + std::to_string(when));
            PutOldTree();
            // 128 plus the signal number, 9 for SIGKILL; any other status means the kill did not
            // happen at this step.
            ASSERT_EQ(ApplyInjecting(calls, "SIGKILL", when), 128 + 9);
            // Holds even for the fourth rename, so the kill must land before that rename takes
            // effect.
            EXPECT_FALSE(Temporaries().empty()); // the kill left some
            // Files renamed before the kill are already in their new state and are skipped; the
            // rest still match their old digests and are made again.
            EXPECT_EQ(Apply(), 0);
            ExpectNewTree();
            EXPECT_EQ(Temporaries(), std::vector<std::string>{});
        }
    }
}

// Asked to end while writing its new files, it stops with nothing changed; asked while putting
// them in place, it finishes.
TEST_F(Patch, TerminationBeforeTheFirstRenameStopsAfterItFinishes) {
    ASSERT_EQ(Make().status, 0);
    auto before = Snapshot(dir.Path());
    // At the second flush two temporary files exist and nothing has been renamed. The applier sees
    // the flag before the next file, removes both and returns 10.
    EXPECT_EQ(ApplyInjecting("fsync", "SIGTERM", 2), 10);
    EXPECT_EQ(Snapshot(dir.Path()), before);
    // The stopped run left the old tree intact, so no reset is needed. At the first rename the
    // flag has been tested for the last time, and the run completes.
    EXPECT_EQ(ApplyInjecting("rename,renameat,renameat2", "SIGTERM", 1), 0);
    ExpectNewTree();
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

// Peak memory: a patch whose entry claims 1 GiB more than its (sparse, 600 MiB) file holds is
// refused before its data is read; a 200 MiB file replaced whole is copied piece by piece.
TEST_F(Patch, PeakMemoryStaysUnder64MB) {
    constexpr long kBoundKb = 64 * 1024;
    auto peakOf = [&](int expected) {
        auto child = dir.Start("PATCH.EXE", {"UPGRADE\\P.RTP"}, {dir.DesktopSetting()},
                               dir.Host("patch.out"));
        auto end = child->Wait(120000);
        EXPECT_EQ(end.status, expected) << dir.Read("patch.out");
        return end.maxRssKb;
    };
    // An entry replacing A.DLL by `size` bytes, encoded without its data or trailer: the data
    // length field is last. The patches are written piece by piece, since a child's peak counts
    // the memory of this process when it started.
    auto head = [](uint32_t size, const rtp::Digest& after, uint32_t claimed) {
        // Encoding without data writes a length of 0; cutting off the 32 bytes of the trailer
        // leaves that field at the end, where the claimed length replaces it, low byte first. A
        // claim of 200 MiB, 0x0C800000, becomes 00 00 80 0C.
        rtp::Entry e;
        e.op = rtp::Op::Replace;
        e.name = "A.DLL";
        e.before = rtp::Sha256(kBig);
        e.after = after;
        e.size = size;
        std::string h = rtp::Encode({e});
        h.resize(h.size() - 32);
        for (int i = 0; i < 4; ++i)
            h[h.size() - 4 + static_cast<size_t>(i)] = static_cast<char>(claimed >> (8 * i));
        return h;
    };
    const fs::path patch = dir.Path() / "UPGRADE" / "P.RTP";

    // Entries claiming 1 GiB more than the 600 MiB (sparse) file holds.
    const uint64_t fileSize = 600ull << 20;
    // The claim is 1624 MiB, which still fits the 32-bit field. Check finds it larger than what
    // remains of the file and returns before computing any digest, hence code 3 although the
    // trailer is wrong too.
    std::ofstream(patch, std::ios::binary)
        << head(3, rtp::Sha256("new"), static_cast<uint32_t>(fileSize + (1ull << 30)));
    fs::resize_file(patch, fileSize);
    long refused = peakOf(3);
    EXPECT_LT(refused, kBoundKb);

    // A 200 MiB new file, made twice from the same generator.
    constexpr uint32_t kSize = 200u << 20;
    // The seed restarts with every call, so two calls give identical bytes. Two passes are needed
    // because the content's digest is stored ahead of the content. The size is 200 pieces of 1 MiB
    // exactly.
    auto generate = [](auto&& sink) {
        std::string piece(1 << 20, '\0');
        unsigned seed = 11;
        for (uint32_t done = 0; done < kSize; done += static_cast<uint32_t>(piece.size())) {
            for (char& c : piece) {
                seed = seed * 1103515245u + 12345u;
                c = static_cast<char>(seed >> 16);
            }
            sink(piece);
        }
    };
    rtp::Hasher content;
    generate([&](const std::string& p) { content.Update(p.data(), p.size()); });
    const rtp::Digest after = content.Final();
    {
        std::ofstream out(patch, std::ios::binary | std::ios::trunc);
        // Sees every byte in the order it is written, head first, since the trailer covers all of
        // them.
        rtp::Hasher all;
        std::string h = head(kSize, after, kSize);
        all.Update(h.data(), h.size());
        out << h;
        generate([&](const std::string& p) {
            all.Update(p.data(), p.size());
            out << p;
        });
        rtp::Digest sum = all.Final();
        out.write(reinterpret_cast<const char*>(sum.data()), sum.size());
    }
    long replaced = peakOf(0);
    EXPECT_LT(replaced, kBoundKb);
    EXPECT_EQ(fs::file_size(dir.Path() / "A.DLL"), kSize);
    // Loads the whole 200 MiB file into this process, so it has to come after both measurements.
    EXPECT_EQ(rtp::Sha256(dir.Read("A.DLL")), after);
    RecordProperty("peak_kb",
                   std::to_string(refused) + " refused, " + std::to_string(replaced) + " replaced");
}

TEST_F(Patch, TheMakerRefusesNamesThatAreNotDosNames) {
    // Each name breaks one rule: a base of ten characters, an extension of four, a second dot, a
    // space.
    for (const char* name : {"LONGERNAME.TXT", "A.TEXT", "TWO.DOTS.X", "SP ACE.TXT"}) {
        Put(neu.Path(), {{name, {"x"}}});
        auto r = Make();
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_TRUE(r.Has(std::string("rtpmake: ") + name + " is not a DOS 8.3 name")) << r.output;
        // Removed again so that the next round's refusal can only be about its own name.
        fs::remove(neu.Path() / name);
    }
}

TEST(RtpDelta, ExpandsOnlyAgainstItsOldFileToItsLength) {
    std::string was = Bytes(50000, 7), now = was;
    now.insert(20000, "inserted");
    std::string delta, out;
    ASSERT_TRUE(rtp::MakeDelta(was, now, delta));
    // The content is noise and hardly compresses by itself, so a delta this small shows that the
    // old file was used as reference.
    EXPECT_LT(delta.size(), 1000u);
    ASSERT_TRUE(rtp::ApplyDelta(was, delta, static_cast<uint32_t>(now.size()), out));
    EXPECT_EQ(out, now);
    // Refused from the frame header, which announces 50008 bytes and not 50009.
    EXPECT_FALSE(rtp::ApplyDelta(was, delta, static_cast<uint32_t>(now.size()) + 1, out));
    // The frame is complete while one input byte is left unread, which fails the check on the end
    // of the data.
    EXPECT_FALSE(rtp::ApplyDelta(was, delta + "x", static_cast<uint32_t>(now.size()), out));
    // The input runs out before the frame is complete, and the loop stops for lack of progress.
    EXPECT_FALSE(rtp::ApplyDelta(was, delta.substr(0, delta.size() - 1),
                                 static_cast<uint32_t>(now.size()), out));
    // The successful call had filled `out`; a failed one must not leave old or partial content in
    // it.
    EXPECT_TRUE(out.empty());
}

} // namespace
