// ISO 9660 files: open by path (versions, the DATA directory beside a DATA
// file, Joliet and its narrow fallback), multi-extent and interleaved reads,
// positioning, and the handle checks.
#include <cstring>
#include <functional>

#include "iso_fixture.h"

namespace {

// Opens files of a well-formed image by narrow and wide paths and compares handle fields,
// positions, data and drive commands with what the builder put in. The tests share one tree, which
// can be built with another logical block size or without Joliet. mount() clears the drive's log,
// and tests that check commands clear it again after the open, so that only the reads under test
// are in it. The last test walks the whole tree and reads each file back under several block sizes
// and caches.
constexpr uint32_t B = 2048;

class Files : public IsoFixture {
protected:
    // Each file covers one layout, and the tests rely on the exact sizes and names, so a change
    // here moves the numbers they expect. The wide fallback test passes false for joliet.
    static isob::IsoBuilder tree(uint16_t blockSize = 2048, bool joliet = true)
    {
        isob::IsoBuilder b;
        b.blockSize = blockSize;
        if (joliet)
            b.withJoliet();
        b.root.addDir("DIR").addFile("FILE.TXT;1", "hello from DIR");
        b.root.addDir("DATA");
        // Has the same recorded name as the directory added just before it, so a lookup by name
        // alone would meet both.
        b.root.addFile("DATA", "the file DATA");
        b.root.addFile("NOVER", "no version");
        isob::Node &multi = b.root.addFile("MULTI.BIN;1", isob::patternBytes(6244, 1));
        // The extents add up to the 6244 bytes, and those before the last are whole blocks at each
        // block size used here (512, 1024 and 2048).
        multi.extents = {4096, 2048, 100};
        isob::Node &inter = b.root.addFile("INTER.BIN;1", isob::patternBytes(5 * B + 100, 2));
        // Two blocks of data, then one block skipped. At 2048 bytes a block the file fills five
        // blocks and 100 bytes, so it spans three units.
        inter.unitSize = 2;
        inter.gap = 1;
        isob::Node &xar = b.root.addFile("XINTER.BIN;1", isob::patternBytes(3 * B + 7, 3));
        xar.unitSize = 2;
        xar.gap = 3;
        // In an interleaved extent the attribute record has to fill exactly one unit, here two
        // blocks; a later test shortens it to 1 to have the read refused.
        xar.xar = isob::Xar{1, 2, 3, 2};
        b.root.addFile("EMPTY.TXT;1", std::vector<uint8_t>{});
        b.root.addFile("BIG.BIN;1", isob::patternBytes(70000, 4));
        return b;
    }
    static std::vector<uint8_t> bytes(const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }
};

TEST_F(Files, VersionInThePathIsNotComparedAndTheHandleHoldsTheRecord)
{
    isob::IsoImage img = tree().build();
    ASSERT_EQ(mount(img), 0u);
    // The second path asks for version 5 of a file recorded as version 1 and opens all the same;
    // the handle keeps the recorded name with its ";1".
    for (const char *path : {"/CDROM/DIR/FILE.TXT", "/CDROM/DIR/FILE.TXT;5", "/CDROM/DIR/FILE.TXT;1"}) {
        tagCDFS_FILE *f = nullptr;
        ASSERT_EQ(cdfs_fopen(path, &f), 0u) << path;
        EXPECT_EQ(f->bType, 0x3B);
        EXPECT_EQ(f->bWide, 0);
        ASSERT_EQ(f->bNameLen, 10);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(f->pName), 10), "FILE.TXT;1");
        EXPECT_EQ(f->dwSize, 14u);
        EXPECT_EQ(f->dwPos, 0u);
        ASSERT_EQ(f->dwExtentCount, 1u);
        const tagCDFS_EXTENT &e = f->pExtents[0];
        EXPECT_EQ(uint32_t(e.dwLocation), img.fileBlock.at("/DIR/FILE.TXT;1"));
        EXPECT_EQ(e.dwDataLength, 14u);
        EXPECT_EQ(e.dwXarLength, 0u);
        EXPECT_EQ(e.abRecorded[0], 100);
        EXPECT_EQ(e.abRecorded[5], 5);
        EXPECT_EQ(e.wVolumeSeq, 1u);
        EXPECT_EQ(cdfs_fclose(f), 0u);
    }
    std::vector<uint8_t> data;
    ASSERT_EQ(readFile("/CDROM/DIR/FILE.TXT", &data), 0u);
    EXPECT_EQ(data, bytes("hello from DIR"));
    ASSERT_EQ(readFile("/CDROM/NOVER", &data), 0u) << "a name recorded without a version";
    // It works the other way round as well: a version in the path does no harm when the record has
    // none.
    ASSERT_EQ(readFile("/CDROM/NOVER;1", &data), 0u);
}

TEST_F(Files, FileBesideADirectoryOfTheSameNameIsTheOneOpened)
{
    ASSERT_EQ(mount(tree()), 0u);
    std::vector<uint8_t> data;
    // The search has to go past the directory's record and take the one that is a file.
    ASSERT_EQ(readFile("/CDROM/DATA", &data), 0u);
    EXPECT_EQ(data, bytes("the file DATA"));
    EXPECT_EQ(readFile("/CDROM/DIR", &data), unsigned(DFS_NOT_FOUND)) << "directories are not files";
}

TEST_F(Files, MalformedPathsAndMissingNamesAreRefused)
{
    ASSERT_EQ(mount(tree()), 0u);
    // An empty file name or a version on a directory is a bad path, while a well-formed path to a
    // missing name is "not found". Names must match in full and in case: "FILE.TX" and "dir" find
    // nothing.
    const struct {
        const char *path;
        unsigned long status;
    } cases[] = {
        {"/CDROM/DIR/", DFS_BAD_PATH},           {"/CDROM/DIR/;1", DFS_BAD_PATH},
        {"", DFS_BAD_PATH},                      {"/CDROX/DATA", DFS_BAD_PATH},
        {"/CD", DFS_BAD_PATH},                   {"/CDROMX/DATA", DFS_BAD_PATH},
        {"/CDROM/DIR;1/FILE.TXT", DFS_BAD_PATH}, {"/CDROM/NOPE", DFS_NOT_FOUND},
        {"/CDROM/DIR/FILE", DFS_NOT_FOUND},      {"/CDROM/DIR/FILE.TX", DFS_NOT_FOUND},
        {"/CDROM/NODIR/FILE.TXT", DFS_NOT_FOUND}, {"/CDROM/dir/FILE.TXT", DFS_NOT_FOUND},
    };
    for (const auto &c : cases) {
        // A non-null start value shows that a failed open sets the handle to null itself.
        tagCDFS_FILE *f = reinterpret_cast<tagCDFS_FILE *>(1);
        EXPECT_EQ(cdfs_fopen(c.path, &f), c.status) << c.path;
        EXPECT_EQ(f, nullptr) << c.path;
    }
    tagCDFS_FILE *f;
    EXPECT_EQ(cdfs_fopen("/CDROM/DATA", nullptr), unsigned(DFS_NOT_READY));
    EXPECT_EQ(cdfs_fopen(nullptr, &f), unsigned(DFS_NOT_READY));
    cdfs_umount();
    EXPECT_EQ(cdfs_fopen("/CDROM/DATA", &f), unsigned(DFS_NOT_READY));
    // The vector made by W() lives until the end of the full expression, so its data() is valid
    // during the call but must not be kept in a pointer for later.
    EXPECT_EQ(cdfs_fopenW(W("/CDROM/DATA").data(), &f), unsigned(DFS_NOT_READY));
}

TEST_F(Files, ThreeExtentFileIsReadAcrossItsExtents)
{
    isob::IsoImage img = tree().build();
    ASSERT_EQ(mount(img), 0u);
    tagCDFS_FILE *f = nullptr;
    ASSERT_EQ(cdfs_fopen("/CDROM/MULTI.BIN", &f), 0u);
    EXPECT_EQ(f->dwSize, 6244u);
    ASSERT_EQ(f->dwExtentCount, 3u);
    // Bit 0x80 says that another extent follows, so it is set in the first record and clear in the
    // last.
    EXPECT_EQ(f->pExtents[0].bFlags & 0x80, 0x80);
    EXPECT_EQ(f->pExtents[2].bFlags & 0x80, 0);
    const uint32_t first = f->pExtents[0].dwLocation, second = f->pExtents[1].dwLocation;
    drive.clearLog();
    // Byte 3000 lies 952 bytes into the first extent's second block, so the read starts inside a
    // block and crosses into the next extent.
    ASSERT_EQ(cdfs_fseek(f, 3000, 0), 0u);
    std::vector<uint8_t> buf(3000);
    unsigned long got = 0;
    ASSERT_EQ(cdfs_fread(f, buf.data(), 3000, &got), 0u);
    EXPECT_EQ(got, 3000u);
    const std::vector<uint8_t> whole = isob::patternBytes(6244, 1);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), whole.begin() + 3000));
    // 1096 bytes from the first extent's second block, 1904 from the second extent.
    EXPECT_EQ(commandLog(), (std::vector<std::string>{read10(first + 1, 1), read10(second, 1)}));
    unsigned long pos;
    ASSERT_EQ(cdfs_ftell(f, &pos), 0u);
    // 3000 + 3000. The third extent starts at 6144, so this read has no reason to touch it.
    EXPECT_EQ(pos, 6000u);
    cdfs_fclose(f);
}

TEST_F(Files, InterleavedExtentKeepsItsUnitsBetweenGaps)
{
    isob::IsoImage img = tree().build();
    ASSERT_EQ(mount(img), 0u);
    tagCDFS_FILE *f = nullptr;
    ASSERT_EQ(cdfs_fopen("/CDROM/INTER.BIN", &f), 0u);
    const uint32_t a = f->pExtents[0].dwLocation;
    drive.clearLog();
    std::vector<uint8_t> data;
    // A chunk of 12288 bytes exceeds the file's 10340, so one fread crosses all the units. The
    // second call only reports the end of the file and adds no command to the log.
    ASSERT_EQ(readOpen(f, &data, 6 * B), 0u);
    EXPECT_EQ(data, isob::patternBytes(5 * B + 100, 2));
    // Units of two blocks at a, a+3, a+6: the last one a whole block and a tail.
    EXPECT_EQ(commandLog(), (std::vector<std::string>{read10(a, 2), read10(a + 3, 2), read10(a + 6, 1),
                                                      read10(a + 7, 1)}));
    // A position inside the second unit's second block.
    drive.clearLog();
    // Block 3 of the data is the second block of the second unit. That unit starts at a + 3, so
    // the read goes to a + 4.
    ASSERT_EQ(cdfs_fseek(f, 3 * B + 10, 0), 0u);
    std::vector<uint8_t> buf(20);
    unsigned long got;
    ASSERT_EQ(cdfs_fread(f, buf.data(), 20, &got), 0u);
    const std::vector<uint8_t> whole = isob::patternBytes(5 * B + 100, 2);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), whole.begin() + 3 * B + 10));
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(a + 4, 1)});
    cdfs_fclose(f);

    // With an extended attribute record of one unit, a gap follows it first.
    ASSERT_EQ(readFile("/CDROM/XINTER.BIN", &data, 1000), 0u);
    EXPECT_EQ(data, isob::patternBytes(3 * B + 7, 3));
}

TEST_F(Files, InterleavedExtentWhoseAttributeRecordIsNotOneUnitIsRefusedOnRead)
{
    isob::IsoImage img = tree().build();
    img.recordOf("/XINTER.BIN;1")[1] = 1; // extended attribute record length 1, unit size 2
    ASSERT_EQ(mount(img), 0u);
    tagCDFS_FILE *f = nullptr;
    // The open succeeds despite the mismatch, as the layout is checked only once data is asked
    // for.
    ASSERT_EQ(cdfs_fopen("/CDROM/XINTER.BIN", &f), 0u);
    std::vector<uint8_t> buf(10);
    // Starts at 7 so that the 0 below proves that the failing call wrote it.
    unsigned long got = 7;
    EXPECT_EQ(cdfs_fread(f, buf.data(), 10, &got), unsigned(DFS_BAD_ENTRY));
    EXPECT_EQ(got, 0u);
    cdfs_fclose(f);
}

TEST_F(Files, ShortReadAtTheEndThenEndOfFile)
{
    ASSERT_EQ(mount(tree()), 0u);
    tagCDFS_FILE *f = nullptr;
    ASSERT_EQ(cdfs_fopen("/CDROM/BIG.BIN", &f), 0u);
    // Leaves 30 bytes for a read of 100.
    ASSERT_EQ(cdfs_fseek(f, 69970, 0), 0u);
    std::vector<uint8_t> buf(100);
    unsigned long got = 0, eof = 7;
    ASSERT_EQ(cdfs_feof(f, &eof), 0u);
    EXPECT_EQ(eof, 0u);
    // A short read is a success with a smaller count; DFS_END_OF_FILE comes only from the next
    // call, which has nothing left to give. readOpen() depends on this to end its loop.
    EXPECT_EQ(cdfs_fread(f, buf.data(), 100, &got), 0u);
    EXPECT_EQ(got, 30u);
    EXPECT_EQ(cdfs_fread(f, buf.data(), 100, &got), unsigned(DFS_END_OF_FILE));
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(cdfs_feof(f, &eof), 0u);
    EXPECT_EQ(eof, 1u);
    cdfs_fclose(f);

    ASSERT_EQ(cdfs_fopen("/CDROM/EMPTY.TXT", &f), 0u);
    EXPECT_EQ(f->dwSize, 0u);
    ASSERT_EQ(cdfs_feof(f, &eof), 0u);
    // An empty file is at its end right after the open, before any read.
    EXPECT_EQ(eof, 1u);
    EXPECT_EQ(cdfs_fread(f, buf.data(), 100, &got), unsigned(DFS_END_OF_FILE));
    cdfs_fclose(f);
}

TEST_F(Files, SeekIsUnsignedAndClampedToTheSize)
{
    ASSERT_EQ(mount(tree()), 0u);
    tagCDFS_FILE *f = nullptr;
    ASSERT_EQ(cdfs_fopen("/CDROM/BIG.BIN", &f), 0u);
    unsigned long pos;
    // Offsets are added in 32 bits: 150 + 0xFFFFFF9C wraps to 50, but 50 + 0xFFFFFF9C is
    // 0xFFFFFFCE, past the end, and is clamped to 70000 instead of becoming negative. Whence 2
    // counts from the size, so 0xFFFFFFF6 gives 69990. An unknown whence, 3, reports success and
    // leaves the position at 123.
    const struct {
        unsigned long start, offset, whence, expected;
    } cases[] = {
        {150, 0xFFFFFF9Cu, 1, 50},     {50, 0xFFFFFF9Cu, 1, 70000},  {10, 500, 0, 500},
        {10, 80000, 0, 70000},         {10, 0xFFFFFFF6u, 2, 69990},  {10, 1, 2, 70000},
        {123, 5, 3, 123},              {0, 0, 2, 70000},
    };
    for (const auto &c : cases) {
        // Sets the start position absolutely, so no case depends on the one before it.
        ASSERT_EQ(cdfs_fseek(f, c.start, 0), 0u);
        ASSERT_EQ(cdfs_fseek(f, c.offset, c.whence), 0u);
        ASSERT_EQ(cdfs_ftell(f, &pos), 0u);
        EXPECT_EQ(pos, c.expected) << c.start << " " << c.offset << " " << c.whence;
    }
    unsigned long size;
    ASSERT_EQ(cdfs_fsize(f, &size), 0u);
    EXPECT_EQ(size, 70000u);
    cdfs_fclose(f);
}

TEST_F(Files, HandleOperationsCheckTheHandleFirst)
{
    ASSERT_EQ(mount(tree()), 0u);
    tagCDFS_DIR *d = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM", &d), 0u);
    // A live directory handle stands in for a handle of the wrong kind, so the functions have to
    // tell the two apart by content.
    tagCDFS_FILE *notFile = reinterpret_cast<tagCDFS_FILE *>(d);
    unsigned long out = 7;
    unsigned char buf[4];
    for (tagCDFS_FILE *h : {static_cast<tagCDFS_FILE *>(nullptr), notFile}) {
        const unsigned long expected = h ? DFS_NOT_FILE_HANDLE : DFS_NOT_READY;
        EXPECT_EQ(cdfs_fread(h, buf, 4, &out), expected);
        // The byte count is cleared even when the handle is refused, so a caller never sees a
        // stale value.
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(cdfs_fsize(h, &out), expected);
        EXPECT_EQ(cdfs_ftell(h, &out), expected);
        EXPECT_EQ(cdfs_feof(h, &out), expected);
        EXPECT_EQ(cdfs_fseek(h, 0, 0), expected);
        EXPECT_EQ(cdfs_fclose(h), expected);
    }
    cdfs_dclose(d);
    tagCDFS_FILE *f = nullptr;
    ASSERT_EQ(cdfs_fopen("/CDROM/BIG.BIN", &f), 0u);
    // With a valid handle, a null result pointer gets the same status as a null handle.
    EXPECT_EQ(cdfs_fread(f, nullptr, 4, &out), unsigned(DFS_NOT_READY));
    EXPECT_EQ(cdfs_fread(f, buf, 4, nullptr), unsigned(DFS_NOT_READY));
    EXPECT_EQ(cdfs_fsize(f, nullptr), unsigned(DFS_NOT_READY));
    EXPECT_EQ(cdfs_ftell(f, nullptr), unsigned(DFS_NOT_READY));
    EXPECT_EQ(cdfs_feof(f, nullptr), unsigned(DFS_NOT_READY));
    // After an unmount reading needs the volume; the handle is still closed.
    cdfs_umount();
    EXPECT_EQ(cdfs_fread(f, buf, 4, &out), unsigned(DFS_NOT_READY));
    // The size comes from the handle alone and needs no mounted volume.
    EXPECT_EQ(cdfs_fsize(f, &out), 0u);
    ASSERT_EQ(mount(tree()), 0u);
    // The handle outlived the unmount and is closed under a new mount. It has to be, because
    // TearDown expects no live host blocks.
    EXPECT_EQ(cdfs_fclose(f), 0u);
}

TEST_F(Files, WidePathsOpenTheJolietRecord)
{
    isob::IsoBuilder b = tree();
    // The Joliet name has nothing in common with the primary one, so opening it by its Chinese
    // name proves that the Joliet tree was searched.
    b.root.addFile("CHINESE;1", "zh").joliet = u"\u4E2D\u6587.TXT;1";
    ASSERT_EQ(mount(b), 0u);
    tagCDFS_FILE *f = nullptr;
    for (const char *path : {"/CDROM/DIR/FILE.TXT", "/CDROM/DIR/FILE.TXT;7"}) {
        ASSERT_EQ(cdfs_fopenW(W(path).data(), &f), 0u) << path;
        EXPECT_EQ(f->bWide, 1);
        // The length counts bytes, not characters: ten characters of two bytes each.
        ASSERT_EQ(f->bNameLen, 20);
        EXPECT_EQ(std::vector<uint8_t>(f->pName, f->pName + 20), isob::ucs2("FILE.TXT;1"));
        cdfs_fclose(f);
    }
    ASSERT_EQ(cdfs_fopenW(W(u"/CDROM/\u4E2D\u6587.TXT").data(), &f), 0u);
    std::vector<uint8_t> data;
    ASSERT_EQ(readOpen(f, &data), 0u);
    EXPECT_EQ(data, bytes("zh"));
    cdfs_fclose(f);
    // A missing directory on a wide path has a status of its own; a missing file in an existing
    // directory gives the usual "not found", as the next line shows.
    EXPECT_EQ(cdfs_fopenW(W("/CDROM/NODIR/X").data(), &f), unsigned(DFS_WIDE_NOT_FOUND));
    EXPECT_EQ(cdfs_fopenW(W("/CDROM/DIR/NOPE").data(), &f), unsigned(DFS_NOT_FOUND));
    EXPECT_EQ(cdfs_fopenW(W("/CDROM/DIR/").data(), &f), unsigned(DFS_BAD_PATH));
    EXPECT_EQ(cdfs_fopenW(W("").data(), &f), unsigned(DFS_BAD_PATH));
}

TEST_F(Files, WithoutJolietWidePathsFallBackToThePrimaryTree)
{
    ASSERT_EQ(mount(tree(2048, false)), 0u);
    tagCDFS_FILE *f = nullptr;
    ASSERT_EQ(cdfs_fopenW(W("/CDROM/DIR/FILE.TXT;3").data(), &f), 0u);
    EXPECT_EQ(f->bWide, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f->pName), f->bNameLen), "FILE.TXT;1");
    cdfs_fclose(f);
    // This name has no narrow form to look up in the primary tree, hence the wide status and not
    // the plain one.
    EXPECT_EQ(cdfs_fopenW(W(u"/CDROM/\u4E2D.TXT").data(), &f), unsigned(DFS_WIDE_NOT_FOUND));
    // The prefix of 7 characters and 248 letters make 255, the longest path taken here. One letter
    // more is too long, but ";1" is cut off before counting, so 257 characters with a version
    // still pass.
    std::string longName = "/CDROM/" + std::string(248, 'A');
    EXPECT_EQ(cdfs_fopenW(W(longName).data(), &f), unsigned(DFS_NOT_FOUND)) << "255 units";
    EXPECT_EQ(cdfs_fopenW(W(longName + "A").data(), &f), unsigned(DFS_PATH_TOO_LONG));
    EXPECT_EQ(cdfs_fopenW(W(longName + ";1").data(), &f), unsigned(DFS_NOT_FOUND)) << "the version is not counted";
    EXPECT_EQ(cdfs_fopenW(W("/CDROX/A").data(), &f), unsigned(DFS_BAD_PATH));
}

// Every file's bytes through narrow and wide paths, at every logical block
// size, without a cache and with caller caches of a few shapes.
TEST_F(Files, EveryFileReadsBackAtEveryBlockSizeAndCacheShape)
{
    // Bytes and segment count of the cache: none, then segments of eight blocks, one block, two
    // blocks, and three segments of one block, a count that is not a power of two.
    const struct {
        size_t bytes;
        unsigned long segments;
    } caches[] = {{0, 0}, {4 * 8 * 2048, 4}, {16 * 2048, 16}, {1024 * 2048, 512}, {3 * 2048, 3}};
    for (uint16_t bs : {512, 1024, 2048}) {
        isob::IsoBuilder b = tree(bs);
        for (const auto &c : caches) {
            ASSERT_EQ(mount(b), 0u);
            // The library works in this memory, so the vector must live until the cdfs_umount() at
            // the end of the round.
            std::vector<unsigned char> cache(c.bytes);
            if (c.bytes) {
                ASSERT_EQ(cdfs_enable_cash(cache.data(), c.bytes, c.segments), 0u);
            }
            // A std::function because the lambda calls itself for subdirectories. A failed ASSERT
            // in it leaves only the current call; the outer loops go on.
            std::function<void(const isob::Node &, const std::string &)> check = [&](const isob::Node &n,
                                                                                     const std::string &dir) {
                for (const isob::Node &child : n.children) {
                    // Uses the name as recorded, so most of these paths carry a version.
                    const std::string path = dir + "/" + child.name;
                    if (child.dir) {
                        check(child, path);
                        continue;
                    }
                    // 1000 bytes ends reads in the middle of blocks, 7000 crosses several blocks
                    // unaligned, and 100000 takes even the largest file, 70000 bytes, in one call.
                    for (size_t chunk : {size_t(1000), size_t(7000), size_t(100000)}) {
                        std::vector<uint8_t> data;
                        ASSERT_EQ(readFile(path, &data, chunk), 0u) << bs << " " << path;
                        EXPECT_EQ(data, child.data) << bs << " " << c.segments << " " << path << " " << chunk;
                    }
                    tagCDFS_FILE *f = nullptr;
                    ASSERT_EQ(cdfs_fopenW(W(path).data(), &f), 0u) << path;
                    std::vector<uint8_t> data;
                    ASSERT_EQ(readOpen(f, &data, 5000), 0u);
                    EXPECT_EQ(data, child.data) << "wide " << bs << " " << path;
                    cdfs_fclose(f);
                }
            };
            check(b.root, "/CDROM");
            cdfs_umount();
        }
    }
}

} // namespace
