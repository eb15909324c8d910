// The zisofs header and block table (discfs_cdfs_zisofs_header,
// discfs_cdfs_zisofs_block) of zisofs and zisofs2 files: every field checked
// against ZF and the file's size, every pointer against the table and the
// file, the position left alone; xorriso's compressed files inflate to
// their sources block by block.
#include <cstring>

#include <zlib.h>

#include "big_file_fixture.h"
#include "interop/source_tree.h"

namespace {

using Blocks = std::vector<std::vector<uint8_t>>;

// Builds zisofs images in memory, or has xorriso write them, mounts them on the fake drive and
// checks what the header and block calls report. A test first has discfs_cdfs_zisofs_header fill a
// tagDISCFS_ZISOFS, then hands that record with a block index to discfs_cdfs_zisofs_block, which
// gives the block's offset and compressed length. The negative tests damage one thing at a time,
// in the file, in the caller's ZF values or in the record. Handles are closed and the volume
// unmounted before the next image is mounted.
class Zisofs : public BigFileFixture {
protected:
    // Mounts a volume whose file Z.BIN holds `data` and opens it.
    tagDISCFS_CDFS_FILE64 *serve(const std::vector<uint8_t> &data)
    {
        isob::IsoBuilder b;
        b.root.addFile("Z.BIN;1", data);
        // EXPECT rather than ASSERT, as this function returns a value; f stays null if the open
        // does not set it, so callers assert on the result.
        EXPECT_EQ(mount(b), 0u);
        tagDISCFS_CDFS_FILE64 *f = nullptr;
        EXPECT_EQ(open64("/CDROM", "Z.BIN", &f), 0u);
        return f;
    }
    // Lengths 100, 0, 50 and 3000. In a zisofs file they start after 16 bytes of header and 20 of
    // table, so the pointers are 36, 136, 136, 186 and 3186; two equal pointers mark the empty
    // block. The bytes are patterns and not zlib streams, so tests using them check places and
    // lengths only.
    static Blocks fourBlocks() { return {isob::patternBytes(100, 1), {}, isob::patternBytes(50, 2), isob::patternBytes(3000, 3)}; }
};

void put32(std::vector<uint8_t> &v, size_t at, uint32_t x) { isob::put731(&v[at], x); }

// A zisofs and a zisofs2 file of four blocks: the header's fields, each
// block's place and length (an empty one included), the index past the
// last block refused with 3, the position where it was.
TEST_F(Zisofs, HeaderAndBlocksOfBothFormats)
{
    // What the header call should report: units is the header size in units of four bytes (4 for
    // 16 bytes, 6 for 24), pointer the width of a table entry in bytes, and table the offset where
    // the pointers start.
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        uint8_t log, version, pointer, units;
        uint32_t table;
    };
    // 98309 bytes: three full blocks and a fourth of 5 bytes, so the count must be rounded up.
    const uint32_t size = 3 * 32768 + 5; // four blocks of 32 KiB
    const std::vector<Case> cases = {
        {"zisofs", isob::zisofsData(size, 15, fourBlocks()), 15, 1, 4, 4, 16},
        {"zisofs2", isob::zisofs2Data(size, 15, fourBlocks()), 15, 2, 8, 6, 24},
    };
    for (const Case &t : cases) {
        tagDISCFS_CDFS_FILE64 *f = serve(t.data);
        ASSERT_NE(f, nullptr) << t.name;
        // A position away from 0 shows that the header is read from the start of the file wherever
        // the handle stands.
        ASSERT_EQ(discfs_cdfs_fseek64(f, 123, 0), 0u);
        tagDISCFS_ZISOFS z;
        ASSERT_EQ(discfs_cdfs_zisofs_header(f, size, t.log, &z), 0u) << t.name;
        EXPECT_EQ(z.qwSize, size) << t.name;
        EXPECT_EQ(z.dwBlockSize, 32768u) << t.name;
        EXPECT_EQ(z.dwBlockCount, 4u) << t.name;
        EXPECT_EQ(z.dwTableOffset, t.table) << t.name;
        EXPECT_EQ(z.bHeaderSize, t.units) << t.name;
        EXPECT_EQ(z.bBlockLog, t.log) << t.name;
        EXPECT_EQ(z.bVersion, t.version) << t.name;
        EXPECT_EQ(z.bPointerSize, t.pointer) << t.name;
        // Four blocks need five pointers, the last being the end of the data: 16 + 5 * 4 = 36 for
        // zisofs, 24 + 5 * 8 = 64 for zisofs2.
        uint64_t at = t.table + 5u * t.pointer;
        const Blocks blocks = fourBlocks();
        for (unsigned long i = 0; i < 4; ++i) {
            unsigned long long offset = 0;
            // Starts at 1 so that the 0 expected for the empty block must come from the call.
            unsigned long length = 1;
            ASSERT_EQ(discfs_cdfs_zisofs_block(f, &z, i, &offset, &length), 0u) << t.name << " block " << i;
            EXPECT_EQ(offset, at) << t.name << " block " << i;
            EXPECT_EQ(length, blocks[i].size()) << t.name << " block " << i;
            std::vector<uint8_t> got;
            ASSERT_EQ(readAt(f, offset, length, 4096, &got), 0u);
            EXPECT_EQ(got, blocks[i]) << t.name << " block " << i;
            at += length;
            // Back to 123 after readAt, so that the ftell64 below measures what the refused block
            // call does to the position.
            ASSERT_EQ(discfs_cdfs_fseek64(f, 123, 0), 0u);
        }
        // Nonzero beforehand, so the zeros below prove that a refusal clears both outputs. Valid
        // indexes are 0 to 3.
        unsigned long long offset = 1;
        unsigned long length = 1;
        EXPECT_EQ(discfs_cdfs_zisofs_block(f, &z, 4, &offset, &length), unsigned(DFS_SIZE_RANGE)) << t.name;
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(length, 0u);
        unsigned long long pos = 0;
        EXPECT_EQ(discfs_cdfs_ftell64(f, &pos), 0u);
        EXPECT_EQ(pos, 123u) << t.name << ": the position stays";
        closeAll();
        cdfs_umount();
    }
}

// change gets an empty vector and must fill it with the whole file; zfSize and zfLog are what the
// caller claims from ZF, and status is the result expected for that pair.
struct HeaderCase {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> change;
    uint64_t zfSize;
    uint8_t zfLog;
    unsigned long status;
};

// Headers that are not zisofs, or disagree with ZF or with the file, are
// refused with 5 and the record is cleared.
TEST_F(Zisofs, HeadersThatDisagreeAreRefused)
{
    const uint32_t size = 3 * 32768 + 5;
    const std::vector<uint8_t> one = isob::zisofsData(size, 15, fourBlocks());
    const std::vector<uint8_t> two = isob::zisofs2Data(size, 15, fourBlocks());
    // Wraps an edit so that it starts from a new copy of the intact file and cases cannot affect
    // each other. f is captured by value because the parameter is gone when the case runs; one is
    // a local of the test and outlives the table.
    auto v1 = [&](std::function<void(std::vector<uint8_t> &)> f) {
        return [&one, f](std::vector<uint8_t> &d) {
            d = one;
            f(d);
        };
    };
    auto v2 = [&](std::function<void(std::vector<uint8_t> &)> f) {
        return [&two, f](std::vector<uint8_t> &d) {
            d = two;
            f(d);
        };
    };
    const auto same = [](std::vector<uint8_t> &) {};
    // Some cases sit just past a limit. Cutting the file to 32 bytes leaves four of the five
    // pointers, whose table ends at 36. Adding 0x100000000 to ZF's size keeps the low 32 bits
    // equal to the header's, so a comparison cut to 32 bits would accept it. A size of 0xFFFFFFFF
    // agrees in both places but means 131072 blocks, whose table is far longer than the file.
    const std::vector<HeaderCase> cases = {
        {"zisofs as built", v1(same), size, 15, 0},
        {"zisofs2 as built", v2(same), size, 15, 0},
        {"a header of five units", v1([](std::vector<uint8_t> &d) {
             // Four more bytes make the header 20 long and move the table to offset 20. Since the
             // data moves as well, each pointer must grow by 4, the first from 36 to 40.
             d.insert(d.begin() + 16, 4, 0);
             d[12] = 5;
             // Reading the low two bytes of a pointer is enough, as the largest is 3186.
             for (size_t i = 0; i < 5; ++i)
                 put32(d, 20 + 4 * i, uint32_t(d[20 + 4 * i] | d[21 + 4 * i] << 8) + 4);
         }),
         size, 15, 0},
        {"bad magic", v1([](std::vector<uint8_t> &d) { d[7] ^= 1; }), size, 15, DFS_BAD_ENTRY},
        {"zisofs2 bad magic", v2([](std::vector<uint8_t> &d) { d[0] ^= 1; }), size, 15, DFS_BAD_ENTRY},
        {"header of three units", v1([](std::vector<uint8_t> &d) { d[12] = 3; }), size, 15, DFS_BAD_ENTRY},
        {"zisofs2 header of five units", v2([](std::vector<uint8_t> &d) { d[9] = 5; }), size, 15, DFS_BAD_ENTRY},
        {"block log 14", v1([](std::vector<uint8_t> &d) { d[13] = 14; }), size, 14, DFS_BAD_ENTRY},
        {"block log 18", v1([](std::vector<uint8_t> &d) { d[13] = 18; }), size, 18, DFS_BAD_ENTRY},
        {"zisofs2 block log 21", v2([](std::vector<uint8_t> &d) { d[11] = 21; }), size, 21, DFS_BAD_ENTRY},
        {"zisofs2 algorithm 2", v2([](std::vector<uint8_t> &d) { d[10] = 2; }), size, 15, DFS_BAD_ENTRY},
        {"a size other than ZF's", v1(same), size + 1, 15, DFS_BAD_ENTRY},
        {"a block log other than ZF's", v1(same), size, 16, DFS_BAD_ENTRY},
        {"ZF beyond 32 bits for zisofs", v1(same), size + 0x100000000ull, 15, DFS_BAD_ENTRY},
        {"a table past the file", v1([](std::vector<uint8_t> &d) { d.resize(16 + 4 * 4); }), size, 15, DFS_BAD_ENTRY},
        {"a size whose table is past the file",
         v1([](std::vector<uint8_t> &d) { put32(d, 8, 0xFFFFFFFFu); }), 0xFFFFFFFFu, 15, DFS_BAD_ENTRY},
        {"shorter than a header", [&one](std::vector<uint8_t> &d) { d.assign(one.begin(), one.begin() + 15); }, size, 15,
         DFS_BAD_ENTRY},
        {"no data", [](std::vector<uint8_t> &d) { d.clear(); }, 0, 15, DFS_BAD_ENTRY},
    };
    for (const HeaderCase &t : cases) {
        std::vector<uint8_t> data;
        t.change(data);
        tagDISCFS_CDFS_FILE64 *f = serve(data);
        ASSERT_NE(f, nullptr) << t.name;
        tagDISCFS_ZISOFS z;
        // Filled with a pattern so that a field the call leaves alone differs from zero in the
        // comparison below.
        std::memset(&z, 0x5A, sizeof z);
        EXPECT_EQ(discfs_cdfs_zisofs_header(f, t.zfSize, t.zfLog, &z), t.status) << t.name;
        if (t.status) {
            const tagDISCFS_ZISOFS zero{};
            EXPECT_EQ(std::memcmp(&z, &zero, sizeof z), 0) << t.name << ": cleared";
        }
        closeAll();
        cdfs_umount();
    }
}

// change edits a freshly built file of the given version, told where its table starts and how wide
// a pointer is; index is the block then asked for.
struct BlockCase {
    const char *name;
    unsigned version;
    std::function<void(std::vector<uint8_t> &, size_t table, unsigned width)> change;
    unsigned long index;
    unsigned long status;
};

// Pointers that go backwards, point into the header or the table, or past
// the file, and blocks larger than a stream of one block can be, are refused
// with 5; so is a record that is not the header of this file.
TEST_F(Zisofs, BlockPointersAreChecked)
{
    // Writes the low half first and the high half only for 8-byte pointers, so a value above 32
    // bits needs a zisofs2 table.
    auto setPointer = [](std::vector<uint8_t> &d, size_t table, unsigned width, size_t i, uint64_t v) {
        isob::put731(&d[table + width * i], uint32_t(v));
        if (width == 8)
            isob::put731(&d[table + width * i + 4], uint32_t(v >> 32));
    };
    // Each case asks for a block that the changed pointer bounds. In the zisofs file, "backwards"
    // sets pointer 1 to 35 while pointer 0 is 36, "into the table" starts block 2 at 20, inside
    // the table's 16 to 36, and "past the file" ends block 3 at 3187 in a file of 3186 bytes.
    const std::vector<BlockCase> cases = {
        {"backwards", 1, [&](std::vector<uint8_t> &d, size_t t, unsigned w) { setPointer(d, t, w, 1, t + 5 * w - 1); },
         0, DFS_BAD_ENTRY},
        {"zisofs2 backwards", 2,
         [&](std::vector<uint8_t> &d, size_t t, unsigned w) { setPointer(d, t, w, 1, t + 5 * w - 1); }, 0,
         DFS_BAD_ENTRY},
        {"into the table", 1, [&](std::vector<uint8_t> &d, size_t t, unsigned w) { setPointer(d, t, w, 2, t + 4); }, 2,
         DFS_BAD_ENTRY},
        {"into the header", 2, [&](std::vector<uint8_t> &d, size_t t, unsigned w) { setPointer(d, t, w, 0, 4); }, 0,
         DFS_BAD_ENTRY},
        {"past the file", 1,
         [&](std::vector<uint8_t> &d, size_t t, unsigned w) { setPointer(d, t, w, 4, d.size() + 1); }, 3,
         DFS_BAD_ENTRY},
        {"zisofs2 past 4 GiB", 2,
         [&](std::vector<uint8_t> &d, size_t t, unsigned w) { setPointer(d, t, w, 4, 0x100000000ull + 5); }, 3,
         DFS_BAD_ENTRY},
        {"a block larger than a stream of one", 1,
         [&](std::vector<uint8_t> &d, size_t t, unsigned w) {
             // Block 3 grows from 3000 to 69560 bytes, over the limit of 2 * 32768 + 1024 = 66560,
             // although its end is still within the file.
             d.resize(d.size() + 2 * 32768 + 1024);
             setPointer(d, t, w, 4, d.size());
         },
         3, DFS_BAD_ENTRY},
        {"the largest block a stream of one can be", 1,
         [&](std::vector<uint8_t> &d, size_t t, unsigned w) {
             // Block 3 starts at 186, the old size of 3186 less its 3000 bytes; ending the file
             // 66560 bytes after that gives a block of exactly the limit, which is accepted.
             const uint32_t from = uint32_t(d.size()) - 3000;
             d.resize(from + 2 * 32768 + 1024);
             setPointer(d, t, w, 4, d.size());
         },
         3, 0},
        {"an index past the last block", 1, [](std::vector<uint8_t> &, size_t, unsigned) {}, 4, DFS_SIZE_RANGE},
    };
    const uint32_t size = 3 * 32768 + 5;
    for (const BlockCase &t : cases) {
        std::vector<uint8_t> data =
            t.version == 1 ? isob::zisofsData(size, 15, fourBlocks()) : isob::zisofs2Data(size, 15, fourBlocks());
        const size_t table = t.version == 1 ? 16 : 24;
        t.change(data, table, t.version == 1 ? 4 : 8);
        tagDISCFS_CDFS_FILE64 *f = serve(data);
        ASSERT_NE(f, nullptr) << t.name;
        tagDISCFS_ZISOFS z;
        // The header call succeeds in all these cases: bad pointers are found only when a block
        // they bound is asked for.
        ASSERT_EQ(discfs_cdfs_zisofs_header(f, size, 15, &z), 0u) << t.name;
        unsigned long long offset = 1;
        unsigned long length = 1;
        EXPECT_EQ(discfs_cdfs_zisofs_block(f, &z, t.index, &offset, &length), t.status) << t.name;
        if (t.status) {
            EXPECT_EQ(offset + length, 0u) << t.name << ": cleared";
        }
        closeAll();
        cdfs_umount();
    }

    // A record changed after the header was read.
    tagDISCFS_CDFS_FILE64 *f = serve(isob::zisofsData(size, 15, fourBlocks()));
    tagDISCFS_ZISOFS good;
    ASSERT_EQ(discfs_cdfs_zisofs_header(f, size, 15, &good), 0u);
    // Each change breaks one thing the block call has to recheck for itself. With 0x40000000
    // blocks, for example, the table needs 0x40000001 * 4 bytes, which is 0x100000004 and would
    // wrap to 4 in 32 bits. The others disagree with the version, the block log or the block count
    // of the same record.
    const std::vector<std::function<void(tagDISCFS_ZISOFS &)>> forged = {
        [](tagDISCFS_ZISOFS &z) { z.dwTableOffset = 0x7FFFFFF0; },
        [](tagDISCFS_ZISOFS &z) { z.dwBlockCount = 0x40000000; },
        [](tagDISCFS_ZISOFS &z) { z.bPointerSize = 8; },
        [](tagDISCFS_ZISOFS &z) { z.bVersion = 3; },
        [](tagDISCFS_ZISOFS &z) { z.dwBlockSize = 4096; },
        [](tagDISCFS_ZISOFS &z) { z.qwSize = 0xFFFFFFFFFFull; },
    };
    for (size_t i = 0; i < forged.size(); ++i) {
        // A new copy per round, and block 0 is in range, so the refusal can only come from the one
        // changed field.
        tagDISCFS_ZISOFS z = good;
        forged[i](z);
        unsigned long long offset;
        unsigned long length;
        EXPECT_EQ(discfs_cdfs_zisofs_block(f, &z, 0, &offset, &length), unsigned(DFS_BAD_ENTRY)) << "forged " << i;
    }
    unsigned long long offset;
    unsigned long length;
    EXPECT_EQ(discfs_cdfs_zisofs_header(nullptr, size, 15, &good), unsigned(DFS_NOT_READY));
    EXPECT_EQ(discfs_cdfs_zisofs_header(f, size, 15, nullptr), unsigned(DFS_NOT_READY));
    EXPECT_EQ(discfs_cdfs_zisofs_block(f, nullptr, 0, &offset, &length), unsigned(DFS_NOT_READY));
    EXPECT_EQ(discfs_cdfs_zisofs_block(f, &good, 0, nullptr, &length), unsigned(DFS_NOT_READY));
    // A handle from the public cdfs_fopen on the same file: the header call must tell it from a
    // 64-bit handle and refuse it, despite the cast.
    tagCDFS_FILE *pub = nullptr;
    ASSERT_EQ(cdfs_fopen("/CDROM/Z.BIN", &pub), 0u);
    EXPECT_EQ(discfs_cdfs_zisofs_header(reinterpret_cast<tagDISCFS_CDFS_FILE64 *>(pub), size, 15, &good),
              unsigned(DFS_NOT_FILE_HANDLE));
    cdfs_fclose(pub);
}

// Every command of the header and block reads fails in turn: 13, nothing
// left allocated (they allocate nothing).
TEST_F(Zisofs, FailureSweepOverHeaderAndBlocks)
{
    const uint32_t size = 3 * 32768 + 5;
    isob::IsoBuilder b;
    b.root.addFile("Z.BIN;1", isob::zisofs2Data(size, 15, fourBlocks()));
    b.build().load(drive);
    tagDISCFS_CDFS_FILE64 *f = nullptr;
    fake::SweepCase c;
    // Mounts and opens here rather than through serve, which would build the image again; the
    // image loaded above serves all the runs.
    c.setup = [&] {
        ASSERT_EQ(cdfs_mount(&table), 0u);
        ASSERT_EQ(open64("/CDROM", "Z.BIN", &f), 0u);
    };
    c.run = [&] {
        tagDISCFS_ZISOFS z;
        unsigned long status = discfs_cdfs_zisofs_header(f, size, 15, &z);
        // Testing status first stops the loop at the first failure, so no later success hides it,
        // and keeps z from being read when the header call did not fill it.
        for (unsigned long i = 0; status == 0 && i < z.dwBlockCount; ++i) {
            unsigned long long offset;
            unsigned long length;
            status = discfs_cdfs_zisofs_block(f, &z, i, &offset, &length);
        }
        return uint32_t(status);
    };
    c.cleanup = [&] {
        closeAll();
        cdfs_umount();
    };
    c.allowed = {DFS_IO_ERROR};
    const fake::SweepReport report = fake::fullSweep(drive, heap, c);
    EXPECT_SWEEP_OK(report);
}

// zisofs and zisofs2 files written by xorriso: the header agrees with the
// source's size and xorriso's block size, and the blocks the table names,
// inflated one by one, give the source.
TEST_F(Zisofs, XorrisoFilesInflateToTheirSources)
{
    // log is the exponent of the block size in settings: 128 KiB is 2^17 and 256 KiB is 2^18. The
    // first case passes no settings and expects xorriso's default of 32 KiB, 2^15.
    struct Case {
        const char *name;
        std::vector<std::string> settings; // xorriso's -zisofs parameters
        uint8_t log, version;
    };
    const std::vector<Case> cases = {
        {"zisofs", {}, 15, 1},
        {"zisofs, 128 KiB blocks", {"-zisofs", "block_size=128k"}, 17, 1},
        {"zisofs2", {"-zisofs", "version_2=on:block_size_v2=256k"}, 18, 2},
    };
    for (const Case &t : cases) {
        interop::ScratchDir dir("zisofs");
        // 300000 bytes are no multiple of a block size used here: they make 10, 3 and 2 blocks,
        // the last one partly filled.
        std::vector<uint8_t> source = interop::patternBytes(300000, 5);
        for (size_t i = 0; i < source.size(); i += 3)
            source[i] = 'a'; // something zlib shrinks
        interop::writeFile(dir / "src" / "text.txt", source);
        // The order matters: the settings come ahead of the filter so that they apply to it, and
        // -map comes before -set_filter_r, which works on files already in the image's tree.
        std::vector<std::string> argv = {"xorriso"};
        argv.insert(argv.end(), t.settings.begin(), t.settings.end());
        for (const std::string &a : {std::string("-outdev"), (dir / "z.iso").string(), std::string("-map"),
                                     (dir / "src").string(), std::string("/"), std::string("-set_filter_r"),
                                     std::string("--zisofs"), std::string("/"), std::string("--")})
            argv.push_back(a);
        interop::make(argv, dir / "log");
        // A fatal failure inside a helper returns only from that helper, so the test has to stop
        // here itself before it reads an image that may not exist.
        if (HasFatalFailure())
            return;
        drive.setImage(interop::readFile(dir / "z.iso"));
        ASSERT_EQ(cdfs_mount(&table), 0u) << t.name;
        tagDISCFS_CDFS_FILE64 *f;
        ASSERT_EQ(open64("/CDROM", "TEXT.TXT", &f), 0u) << t.name;
        // qwSize is the stored, compressed size, which is why the header call below is given the
        // source's size in ZF's place.
        EXPECT_LT(f->qwSize, source.size()) << t.name << ": compressed";
        tagDISCFS_ZISOFS z;
        ASSERT_EQ(discfs_cdfs_zisofs_header(f, source.size(), t.log, &z), 0u) << t.name;
        EXPECT_EQ(z.bVersion, t.version) << t.name;
        std::vector<uint8_t> inflated;
        for (unsigned long i = 0; i < z.dwBlockCount; ++i) {
            unsigned long long offset;
            unsigned long length;
            ASSERT_EQ(discfs_cdfs_zisofs_block(f, &z, i, &offset, &length), 0u) << t.name << " block " << i;
            std::vector<uint8_t> block(z.dwBlockSize);
            // uncompress takes the room in out and replaces it with the bytes produced, which is
            // less than a block for the last one. For an empty block it keeps the full block size,
            // so a whole block of zeros is appended.
            uLongf out = z.dwBlockSize;
            if (length) {
                std::vector<uint8_t> compressed;
                ASSERT_EQ(readAt(f, offset, length, length, &compressed), 0u);
                ASSERT_EQ(uncompress(block.data(), &out, compressed.data(), length), Z_OK) << t.name << " block " << i;
            } else {
                std::fill(block.begin(), block.end(), 0); // a block of zeros
            }
            inflated.insert(inflated.end(), block.begin(), block.begin() + long(out));
        }
        // Cuts the surplus an empty last block would add beyond the file's size. The min keeps
        // resize from padding a result that is too short, so that still fails the comparison.
        inflated.resize(std::min(inflated.size(), size_t(z.qwSize)));
        EXPECT_TRUE(inflated == source) << t.name;
        closeAll();
        cdfs_umount();
    }
}

} // namespace
