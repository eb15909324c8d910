// Directory lookup through the type L path table: components by parent
// number, exact identifiers, records across block ends, narrow and Joliet.
#include <cstring>
#include <memory>

#include "iso_fixture.h"

namespace {

// Looks directories up directly, without opening files, and checks the location found against the
// block where the builder put that directory.
class PathTable : public IsoFixture {
protected:
    // / holds DIR, dir, A/B and X/B; DIR holds a file.
    static isob::IsoBuilder tree()
    {
        // The names are chosen to catch loose matching: DIR and dir differ in case alone, and the
        // two directories named B differ in their parent alone. Joliet adds a second tree, whose
        // blocks the image lists under keys that begin with "J".
        isob::IsoBuilder b;
        b.withJoliet();
        b.root.addDir("DIR").addFile("FILE.TXT;1", "text");
        b.root.addDir("dir");
        b.root.addDir("A").addDir("B");
        b.root.addDir("X").addDir("B");
        return b;
    }
    // The length is passed on as it is, so a test can give one that is too short, too long or
    // negative; the overload below takes the string's own length.
    unsigned long find(const char *path, long length, tagCDFS_PATH_TABLE_ENTRY *e)
    {
        return CDFS_FindPathTableEntry(path, length, e);
    }
    unsigned long find(const char *path, tagCDFS_PATH_TABLE_ENTRY *e) { return find(path, long(std::strlen(path)), e); }
};

TEST_F(PathTable, RootNameAloneReturnsTheFirstRecordFromTheFirstBlock)
{
    isob::IsoImage img = tree().build();
    ASSERT_EQ(mount(img), 0u);
    for (const char *path : {"/CDROM", "/CDROM/"}) {
        drive.clearLog();
        tagCDFS_PATH_TABLE_ENTRY e;
        // Fills the entry with a value that no expected field has, so a field the lookup leaves
        // unwritten fails the checks, the cleared byte 8 among them.
        std::memset(&e, 0xEE, sizeof e);
        ASSERT_EQ(find(path, &e), 0u) << path;
        EXPECT_EQ(e.bIdLength, 1u);
        EXPECT_EQ(uint32_t(e.dwLocation), img.dirBlock.at("/"));
        // The root is directory number 1 and its own parent.
        EXPECT_EQ(unsigned(e.wParent), 1u);
        EXPECT_EQ(e.abId[0], 0u) << "byte 8 is cleared";
        // One block is enough for the root. The second path reads it again, so without a cache
        // nothing is carried over from the previous lookup.
        EXPECT_EQ(commandLog(), std::vector<std::string>{read10(img.pathTableBlock, 1)}) << path;
    }
}

TEST_F(PathTable, ComponentsMatchExactBytesUnderTheirOwnParent)
{
    isob::IsoImage img = tree().build();
    ASSERT_EQ(mount(img), 0u);
    // DI and DIRX guard against comparing by prefix in either direction; /CDROM/B fails because
    // both directories of that name lie one level deeper. Where a lookup fails, dir is null and
    // the entry is not examined.
    const struct {
        const char *path;
        unsigned long status;
        const char *dir;
    } cases[] = {
        {"/CDROM/DIR", 0, "/DIR"},   {"/CDROM/dir", 0, "/dir"},   {"/CDROM/Dir", DFS_NOT_FOUND, nullptr},
        {"/CDROM/A/B", 0, "/A/B"},   {"/CDROM/X/B", 0, "/X/B"},   {"/CDROM/B", DFS_NOT_FOUND, nullptr},
        {"/CDROM/DIR/", 0, "/DIR"},  {"/CDROM/DI", DFS_NOT_FOUND, nullptr},
        {"/CDROM/DIRX", DFS_NOT_FOUND, nullptr}, {"/CDROM/A/B/C", DFS_NOT_FOUND, nullptr},
    };
    for (const auto &c : cases) {
        tagCDFS_PATH_TABLE_ENTRY e;
        ASSERT_EQ(find(c.path, &e), c.status) << c.path;
        if (c.dir) {
            EXPECT_EQ(uint32_t(e.dwLocation), img.dirBlock.at(c.dir)) << c.path;
        }
    }
}

TEST_F(PathTable, OnlyPathLengthCharactersAreResolved)
{
    isob::IsoImage img = tree().build();
    ASSERT_EQ(mount(img), 0u);
    tagCDFS_PATH_TABLE_ENTRY e;
    ASSERT_EQ(find("/CDROM/DIR/FILE.TXT;1", 10, &e), 0u) << "the version lies after the resolved part";
    EXPECT_EQ(uint32_t(e.dwLocation), img.dirBlock.at("/DIR"));
    // Eight characters of the path are "/CDROM/A", so the result is A and not its child B.
    ASSERT_EQ(find("/CDROM/A/B", 8, &e), 0u);
    EXPECT_EQ(uint32_t(e.dwLocation), img.dirBlock.at("/A"));
    ASSERT_EQ(find("/CDROM/DIR", 1000, &e), 0u) << "a length beyond the string resolves the string";
    EXPECT_EQ(uint32_t(e.dwLocation), img.dirBlock.at("/DIR"));
}

TEST_F(PathTable, MalformedPathsAndArgumentsAreRefused)
{
    ASSERT_EQ(mount(tree()), 0u);
    tagCDFS_PATH_TABLE_ENTRY e;
    // A short string in a block of its own size: nothing past it may be read.
    std::unique_ptr<char[]> shortPath(new char[4]);
    std::memcpy(shortPath.get(), "/CD", 4);
    // Two statuses are kept apart: a null path or a length of 0 gives DFS_NOT_READY, while a
    // negative length, a wrong root name or a semicolon within the resolved part gives
    // DFS_BAD_PATH. The root name is compared with its case.
    const struct {
        const char *path;
        long length;
        unsigned long status;
    } cases[] = {
        {"/CDROM/DIR;1", 12, DFS_BAD_PATH}, {"/CDROM/DIR/FILE.TXT;1", 21, DFS_BAD_PATH},
        {"/CDROX/DIR", 10, DFS_BAD_PATH},   {"/CDROMDIR", 9, DFS_BAD_PATH},
        {"/cdrom", 6, DFS_BAD_PATH},        {"/CDROM", 3, DFS_BAD_PATH},
        {"/CDROM", -1, DFS_BAD_PATH},       {shortPath.get(), 6, DFS_BAD_PATH},
        {"/CDROM", 0, DFS_NOT_READY},       {nullptr, 6, DFS_NOT_READY},
    };
    for (const auto &c : cases)
        EXPECT_EQ(find(c.path, c.length, &e), c.status) << (c.path ? c.path : "null") << " " << c.length;
    EXPECT_EQ(find("/CDROM", 6, nullptr), unsigned(DFS_NOT_READY));
    cdfs_umount();
    EXPECT_EQ(find("/CDROM", 6, &e), unsigned(DFS_NOT_READY));
}

TEST_F(PathTable, RecordsAcrossBlockEndsAreFoundAtEveryBlockSize)
{
    for (uint16_t B : {512, 1024, 2048}) {
        // Identifiers of 7 characters (16-byte records with padding) so that
        // records straddle the ends of the table's blocks.
        isob::IsoBuilder b;
        b.blockSize = B;
        // The root record takes 10 bytes, so record i of these starts at 10 + 16 * i. With blocks
        // of 512 bytes, D000031 starts at 506 and ends at 522, across the first block end.
        std::vector<std::string> dirs;
        for (int i = 0; i < 300; ++i) {
            char n[8];
            std::snprintf(n, sizeof n, "D%06d", i);
            dirs.push_back(n);
            b.root.addDir(n);
        }
        // The path table lists directories level by level, so LEAF comes after all 300 names and
        // is its last record.
        b.root.children.back().addDir("LEAF");
        isob::IsoImage img = b.build();
        ASSERT_EQ(mount(img), 0u);
        // Makes sure the table reaches a third block even at 2048: 10 + 300 * 16 + 12 = 4822 bytes
        // against 4096.
        ASSERT_GT(img.pathTableSize, 2u * B);
        for (const std::string &d : dirs) {
            tagCDFS_PATH_TABLE_ENTRY e;
            ASSERT_EQ(find(("/CDROM/" + d).c_str(), &e), 0u) << B << " " << d;
            EXPECT_EQ(uint32_t(e.dwLocation), img.dirBlock.at("/" + d)) << B << " " << d;
        }
        // The deepest directory: every block of the table is read once, in order.
        drive.clearLog();
        tagCDFS_PATH_TABLE_ENTRY e;
        // Two components are resolved in a single pass: the search for LEAF goes on from its
        // parent's record. Starting over for the second component would read the early blocks
        // twice and break the expected log.
        ASSERT_EQ(find(("/CDROM/" + dirs.back() + "/LEAF").c_str(), &e), 0u) << B;
        EXPECT_EQ(uint32_t(e.dwLocation), img.dirBlock.at("/" + dirs.back() + "/LEAF"));
        const uint32_t blocks = (img.pathTableSize + B - 1) / B;
        const uint32_t perSector = 2048 / B;
        std::vector<std::string> expected;
        // Turns logical blocks into 2048-byte sectors. At 512 bytes four neighbouring blocks share
        // a sector and give one command; at 2048 each block gives its own.
        for (uint32_t k = 0; k < blocks; ++k) {
            const std::string cmd = read10((img.pathTableBlock + k) / perSector, 1);
            // Blocks that share a sector are served from the one-sector buffer.
            if (expected.empty() || expected.back() != cmd)
                expected.push_back(cmd);
        }
        EXPECT_EQ(commandLog(), expected) << B;
        cdfs_umount();
    }
}

TEST_F(PathTable, RecordRunningPastTheTableSizeEndsTheScan)
{
    isob::IsoBuilder b;
    b.root.addDir("DIR");
    isob::IsoImage img = b.build();
    // Root (10 bytes) and DIR (12 bytes): a size of 20 cuts DIR short.
    isob::put733(img.descriptor(0) + 132, 20);
    ASSERT_EQ(mount(img), 0u);
    tagCDFS_PATH_TABLE_ENTRY e;
    EXPECT_EQ(find("/CDROM/DIR", &e), unsigned(DFS_NOT_FOUND));
    EXPECT_EQ(find("/CDROM", &e), 0u);
}

TEST_F(PathTable, LogicalBlockSizeTheWindowCannotHoldIsRefused)
{
    // These are sizes below 512, above the 2048-byte sector, or not a power of two. The mount
    // accepts them; the refusal comes with the lookup, before it reads a block.
    for (uint16_t size : {0, 256, 1000, 2047, 4096}) {
        isob::IsoImage img = tree().build();
        isob::put723(img.descriptor(0) + 128, size);
        ASSERT_EQ(mount(img), 0u);
        tagCDFS_PATH_TABLE_ENTRY e;
        EXPECT_EQ(find("/CDROM/DIR", &e), unsigned(DFS_SIZE_RANGE)) << size;
        // The image changes the primary descriptor's field alone, and the wide lookup refuses too:
        // the Joliet tree goes by the same block size.
        EXPECT_EQ(CDFS_FindPathTableEntryW(W("/CDROM/DIR").data(), 10, &e), unsigned(DFS_SIZE_RANGE)) << size;
        EXPECT_TRUE(drive.commands.empty()) << size;
    }
}

TEST_F(PathTable, WidePathsResolveInTheJolietTree)
{
    isob::IsoImage img = tree().build();
    ASSERT_EQ(mount(img), 0u);
    tagCDFS_PATH_TABLE_ENTRY e;
    ASSERT_EQ(CDFS_FindPathTableEntryW(W("/CDROM/A/B").data(), 10, &e), 0u);
    EXPECT_EQ(uint32_t(e.dwLocation), img.dirBlock.at("J/A/B"));
    // The identifier length counts bytes, so the one 16-bit character "B" gives 2. The path length
    // passed in counts characters.
    EXPECT_EQ(e.bIdLength, 2u);
    ASSERT_EQ(CDFS_FindPathTableEntryW(W("/CDROM/").data(), 7, &e), 0u);
    EXPECT_EQ(uint32_t(e.dwLocation), img.dirBlock.at("J/"));
    EXPECT_EQ(CDFS_FindPathTableEntryW(W("/CDROM/Dir").data(), 10, &e), unsigned(DFS_WIDE_NOT_FOUND));
    EXPECT_EQ(CDFS_FindPathTableEntryW(W("/CDROM/DIR;1").data(), 12, &e), unsigned(DFS_BAD_PATH));
    EXPECT_EQ(CDFS_FindPathTableEntryW(W("/CDROX").data(), 6, &e), unsigned(DFS_BAD_PATH));
    EXPECT_EQ(CDFS_FindPathTableEntryW(W("/CDROMX").data(), 7, &e), unsigned(DFS_BAD_PATH));
    EXPECT_EQ(CDFS_FindPathTableEntryW(W("/CD").data(), 6, &e), unsigned(DFS_BAD_PATH));
}

TEST_F(PathTable, JolietIsChosenByItsThreeEscapeSequences)
{
    // The first three values end the escape sequences of the Joliet levels; 0x46 belongs to none
    // of them. That volume still mounts, and just its wide lookup is refused.
    for (uint8_t escape : {0x40, 0x43, 0x45, 0x46}) {
        isob::IsoBuilder b = tree();
        b.jolietEscape = escape;
        ASSERT_EQ(mount(b), 0u);
        tagCDFS_PATH_TABLE_ENTRY e;
        EXPECT_EQ(CDFS_FindPathTableEntryW(W("/CDROM/DIR").data(), 10, &e),
                  escape == 0x46 ? unsigned(DFS_NO_JOLIET) : 0u)
            << int(escape);
        cdfs_umount();
    }
}

TEST_F(PathTable, WithoutJolietTheWideLookupGivesTwelveBeforeTheSeventhUnit)
{
    isob::IsoBuilder b;
    b.root.addDir("DIR");
    ASSERT_EQ(mount(b), 0u);
    tagCDFS_PATH_TABLE_ENTRY e;
    // The same path is a bad path on a volume with Joliet. Here the missing tree is reported
    // first, because it is looked for after the six units of the root name and before the
    // separator that should follow them.
    EXPECT_EQ(CDFS_FindPathTableEntryW(W("/CDROMX").data(), 7, &e), unsigned(DFS_NO_JOLIET));
    // A wrong root name is found before the Joliet tree is looked for, so it keeps its own status.
    EXPECT_EQ(CDFS_FindPathTableEntryW(W("/CDROX").data(), 6, &e), unsigned(DFS_BAD_PATH));
    EXPECT_TRUE(drive.commands.empty());
}

} // namespace
