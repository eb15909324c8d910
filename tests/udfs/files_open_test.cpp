// FileOpen: the path rules, the FID checks, directory data across blocks and
// extents, and the open-file record of each descriptor form.
#include <cstring>

#include "udfs/files_fixture.h"

#include "udfs/ecma167.h"

namespace {

using udft::Ad;
using udft::dirFid;
using udft::fileFid;
using udft::parentFid;

// Trees are built by hand here, and the open-file record is inspected beside the public calls,
// since how an open fills the record depends on the descriptor form.
class FileOpen : public UdfFiles {
protected:
    // Root: A.DAT, DIR/ (B.TXT), EMPTY; one data block each.
    void buildSmallTree()
    {
        udft::TreeBuilder t(options());
        a = pattern(3000, 1);
        b = pattern(10, 2);
        const uint32_t aEntry = t.file(a);
        const uint32_t bEntry = t.file(b);
        const uint32_t empty = t.file(Bytes());
        // The root's block is fixed before the root is written, because DIR has to name it as its
        // parent and the root's own FIDs are tagged with it.
        const uint32_t root = t.reserve(1);
        const uint32_t dir = t.directory({parentFid(root), fileFid("B.TXT", bEntry)});
        // The root is embedded (type 3): its FIDs lie inside the entry, so they carry the entry's
        // block number in their tags, and the Information Length is their total size.
        t.entry([&] {
            udfb::EntryShape s;
            s.fileType = 4;
            s.adType = 3;
            s.descriptors = t.fids({parentFid(root), fileFid("A.DAT", aEntry), dirFid("DIR", dir),
                                    fileFid("EMPTY", empty)},
                                   root);
            s.informationLength = s.descriptors.size();
            return s;
        }(),
                root);
        t.root(root);
        mountOrFail(t);
    }
    // A handle is the address of its record, which lets the tests look at fields that no call
    // reports.
    tagUDFS_FILE *record(unsigned long h) { return reinterpret_cast<tagUDFS_FILE *>(h); }
    Bytes a, b;
};

TEST_F(FileOpen, FilesOpenByPathAndReadBackWhole)
{
    buildSmallTree();
    Bytes got;
    ASSERT_EQ(slurp("/CDROM/A.DAT", got), 0u);
    EXPECT_EQ(got, a);
    ASSERT_EQ(slurp("/CDROM/DIR/B.TXT", got), 0u);
    EXPECT_EQ(got, b);
    ASSERT_EQ(slurp("/CDROM/EMPTY", got), 0u);
    EXPECT_TRUE(got.empty());
    // One unit is skipped after the root name whatever it is, so the X stands in the separator's
    // place and A.DAT is what gets looked up.
    ASSERT_EQ(slurp("/CDROMXA.DAT", got), 0u) << "the unit after the root name is not examined";
    EXPECT_EQ(got, a);
}

TEST_F(FileOpen, MalformedAndMissingPathsAreRefusedWithTheirStatus)
{
    buildSmallTree();
    const struct {
        const char *path;
        unsigned long status;
    } cases[] = {
        {"/CDROM", 11},        {"/CDROM/", 11},       {"/CDROM/DIR/", 11}, {"/cdrom/A.DAT", 11},
        {"/CD", 11},           {"/CDROM/DIR", 6},     {"/CDROM/A.DAT/X", 6}, {"/CDROM//A.DAT", 6},
        {"/CDROM/NOPE", 6},    {"/CDROM/DIR/A.DAT", 6}, {"/CDROM/a.dat", 6},
    };
    for (const auto &c : cases) {
        // Starts at 77 so that the refusal must be seen to set the handle to 0.
        unsigned long h = 77;
        EXPECT_EQ(open(c.path, h), c.status) << c.path;
        EXPECT_EQ(h, 0u) << c.path;
    }
    unsigned long h = 77;
    EXPECT_EQ(udfs_fopen_ex(vol, nullptr, &h), 11u);
    EXPECT_EQ(heap.liveBlocks(), mountedBlocks);
}

TEST_F(FileOpen, ABackslashSeparatorSplitsPathsAtBackslashesOnly)
{
    buildSmallTree();
    unsigned short backslash;
    // The separator is given by its bytes in memory, high byte first, so it is copied into place;
    // a plain 0x5C would have the bytes swapped on a little-endian host.
    const unsigned char bs[2] = {0x00, 0x5C};
    std::memcpy(&backslash, bs, 2);
    ASSERT_EQ(udfs_set_separator_ex(vol, backslash), 0u);
    Bytes got;
    ASSERT_EQ(slurp("\\CDROM\\DIR\\B.TXT", got), 0u);
    EXPECT_EQ(got, b);
    unsigned long h = 0;
    // The slash is now an ordinary character, so the path does not begin with a separator and is
    // malformed rather than not found.
    EXPECT_EQ(open("/CDROM/DIR/B.TXT", h), 11u);
}

TEST_F(FileOpen, HiddenFilesAreFoundAndDeletedOrParentEntriesNeverMatch)
{
    udft::TreeBuilder t(options());
    const Bytes live = pattern(100, 3), stale = pattern(100, 4);
    const uint32_t liveEntry = t.file(live), staleEntry = t.file(stale);
    udft::Fid deleted = fileFid("X", staleEntry);
    // In the File Characteristics, 4 marks a deleted entry and 1, used below, a hidden one.
    deleted.characteristics = 4;
    udft::Fid hidden = fileFid("X", liveEntry);
    hidden.characteristics = 1;
    udft::Fid parentNamedX = parentFid(0);
    // The parent entry gets a name it would not normally have, so that only its characteristics
    // can keep it from matching X.
    parentNamedX.name = udft::name8("X");
    udft::Fid misplaced = fileFid("M", liveEntry);
    // Moves the name 8 bytes further, from offset 38 to 46. Comparing at the fixed offset would
    // meet the 0xAB bytes.
    misplaced.implementationUse = Bytes(8, 0xAB);
    // Both entries that must not match come before the hidden one. If either were accepted, the
    // walk would stop there and never reach the live file.
    const uint32_t root = t.directory({parentNamedX, deleted, hidden, misplaced});
    t.root(root);
    mountOrFail(t);
    Bytes got;
    ASSERT_EQ(slurp("/CDROM/X", got), 0u);
    EXPECT_EQ(got, live);
    ASSERT_EQ(slurp("/CDROM/M", got), 0u) << "implementation use is skipped";
    EXPECT_EQ(got, live);
}

TEST_F(FileOpen, AFidWhoseTagNamesAnotherBlockIsAccepted)
{
    udft::TreeBuilder t(options());
    const Bytes data = pattern(64, 5);
    const uint32_t e = t.file(data);
    udft::TreeBuilder *tp = &t;
    const uint32_t first = t.reserve(1);
    // The tags claim a block 40 further on than the one the FIDs are written to, and the walk has
    // to take them all the same.
    Bytes d = tp->fids({parentFid(0), fileFid("F", e)}, first + 40);
    t.write(first, d);
    udfb::EntryShape s;
    s.fileType = 4;
    s.adType = 0;
    s.informationLength = d.size();
    s.descriptors = udfb::shortAd(uint32_t(d.size()), first);
    t.root(t.entry(s));
    mountOrFail(t);
    Bytes got;
    ASSERT_EQ(slurp("/CDROM/F", got), 0u);
    EXPECT_EQ(got, data);
}

// A directory of many FIDs laid over several blocks and, optionally, split
// into extents that end inside a FID.
class StraddlingFids : public FileOpen, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(StraddlingFids, AFidAcrossBlocksOrExtentsIsFoundWhole)
{
    const uint32_t extent = GetParam();
    udft::TreeBuilder t(options());
    const Bytes data = pattern(33, 6);
    const uint32_t e = t.file(data);
    std::vector<udft::Fid> list{parentFid(0)};
    for (int i = 0; i < 60; ++i)
        list.push_back(fileFid("FILE_WITH_A_LONGISH_NAME_" + std::to_string(i), e));
    // The size is worked out ahead because the blocks must be reserved before the FIDs are made,
    // as their tags need the first block number. The parent takes 40 bytes and each name 68 after
    // rounding up to 4, so 40 + 60 * 68 = 4120 bytes, or 3 blocks.
    size_t bytes = 0;
    for (const auto &f : list)
        bytes += (38 + f.name.size() + 3) & ~size_t(3);
    const uint32_t blocks = uint32_t((bytes + 2047) / 2048);
    const uint32_t first = t.reserve(blocks);
    const Bytes d = t.fids(list, first);
    t.write(first, d);
    udfb::EntryShape s;
    s.fileType = 4;
    s.adType = 0;
    s.informationLength = d.size();
    // With a parameter of 2048 this gives extents of 2048, 2048 and 24 bytes.
    s.descriptors = t.extents(Ad::Short, first, d.size(), extent);
    t.root(t.entry(s));
    mountOrFail(t);
    // FID i starts at 40 + 68 * i. Number 29 covers bytes 2012 to 2080 and crosses the first block
    // end; number 59 covers 4052 to 4120 and crosses the second. 27 and 28 lie whole just before
    // the first crossing. Changing the name length or the count moves these crossings.
    for (int i : {0, 27, 28, 29, 59}) {
        Bytes got;
        ASSERT_EQ(slurp("/CDROM/FILE_WITH_A_LONGISH_NAME_" + std::to_string(i), got), 0u) << i;
        EXPECT_EQ(got, data);
    }
}

// One extent; extents of one block (FIDs straddle extent ends).
INSTANTIATE_TEST_SUITE_P(Extents, StraddlingFids, ::testing::Values(0u, 2048u));

TEST_F(FileOpen, AnEmbeddedFileReadsFromItsEntryBlock)
{
    // Revision 1.50 matters for the numbers below: its File Entry has a fixed part of 176 bytes,
    // shorter than that of an Extended File Entry.
    udft::TreeBuilder t(options(0x0150));
    const Bytes data = pattern(100, 7);
    const uint32_t e = t.embeddedFile(data);
    t.root(t.directory({parentFid(0), fileFid("E", e)}));
    mountOrFail(t);
    unsigned long h = 0;
    ASSERT_EQ(open("/CDROM/E", h), 0u);
    // For embedded data this field holds the byte offset at which the data starts in the entry
    // block, not a number of descriptors.
    EXPECT_EQ(record(h)->dwADCount, 176u) << "dwStart";
    // The record keeps the end offset, 176 + 100. The size reported to callers is this less the
    // start, 100 again.
    EXPECT_EQ(record(h)->qwSize, 276u);
    EXPECT_EQ(record(h)->qwRemain, 100u);
    unsigned long long size = 0;
    EXPECT_EQ(udfs_fsize_ex(vol, h, &size), 0u);
    EXPECT_EQ(size, 100u);
    unsigned long sector = 0;
    EXPECT_EQ(udfs_fgetstartlogicaladdress_ex(vol, h, &sector), 0u);
    // The data lies in the entry's own block, so that is the block reported as the start.
    EXPECT_EQ(sector, t.base().physicalSector(e));
    tagUDFS_FILE_INFO info;
    EXPECT_EQ(udfs_fstats_ex(vol, h, &info), 0u);
    EXPECT_EQ(info.qwSize, 100u);
    Bytes got(200);
    unsigned long n = 0;
    EXPECT_EQ(udfs_fread_ex(vol, h, got.data(), 200, &n), 0u);
    got.resize(n);
    EXPECT_EQ(got, data);
    EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
}

TEST_F(FileOpen, UnrecordedExtentsAreNeitherReadNorCounted)
{
    for (Ad form : {Ad::Short, Ad::Long, Ad::Ext}) {
        udft::TreeBuilder t(options());
        const Bytes x = pattern(4096, 8), y = pattern(4096, 9), z = pattern(4096, 10);
        const uint32_t bx = t.data(x), by = t.data(y), bz = t.data(z);
        udfb::EntryShape s;
        s.adType = t.adTypeOf(form);
        // 20480 = 4096 + 8192 + 4096 + 4096: the Information Length includes the unrecorded
        // extent, which the opened file leaves out.
        s.informationLength = 20480;
        // Extent type 1 is space that is allocated but not recorded. It stands between recorded
        // extents, so the gathering must go on past it.
        for (const Bytes &d : {t.ad(form, 4096, bx), t.ad(form, 8192, 0, 1), t.ad(form, 4096, by),
                               t.ad(form, 4096, bz)})
            s.descriptors.insert(s.descriptors.end(), d.begin(), d.end());
        const uint32_t e = t.entry(s);
        t.root(t.directory({parentFid(0), fileFid("G", e)}));
        mountOrFail(t);
        unsigned long h = 0;
        ASSERT_EQ(open("/CDROM/G", h), 0u);
        // Three recorded extents of 4096 bytes remain, which gives 12288.
        EXPECT_EQ(record(h)->dwADCount, 3u);
        EXPECT_EQ(record(h)->qwSize, 12288u);
        EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
        // The recorded extents follow one another directly, with no zeros in place of the 8192
        // unrecorded bytes.
        Bytes got, want = x;
        want.insert(want.end(), y.begin(), y.end());
        want.insert(want.end(), z.begin(), z.end());
        ASSERT_EQ(slurp("/CDROM/G", got), 0u);
        EXPECT_EQ(got, want) << int(form);
        udfs_umount_ex(vol);
    }
}

TEST_F(FileOpen, DescriptorsContinuedInAnAllocationExtentDescriptorAreGatheredInOrder)
{
    udft::TreeBuilder t(options());
    const Bytes data = pattern(5 * 2048, 11);
    const uint32_t first = t.data(data);
    // The entry describes blocks 0 and 1 of the data and the AED describes blocks 2 to 4.
    const Bytes tail = t.extents(Ad::Long, first + 2, 3 * 2048, 2048);
    const uint32_t aed = t.aed(tail);
    udfb::EntryShape s;
    s.adType = 1;
    s.informationLength = data.size();
    s.descriptors = t.extents(Ad::Long, first, 2 * 2048, 2048);
    // The link spans the 24-byte header and the three long_ads of the tail, 24 + 48 = 72 bytes.
    const Bytes next = t.ad(Ad::Long, 24 + tail.size(), aed, 3);
    s.descriptors.insert(s.descriptors.end(), next.begin(), next.end());
    const uint32_t e = t.entry(s);
    t.root(t.directory({parentFid(0), fileFid("C", e)}));
    mountOrFail(t);
    unsigned long h = 0;
    ASSERT_EQ(open("/CDROM/C", h), 0u);
    // Two from the entry and three from the AED; the link itself is not kept as a descriptor.
    EXPECT_EQ(record(h)->dwADCount, 5u);
    EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
    Bytes got;
    ASSERT_EQ(slurp("/CDROM/C", got, 3000), 0u);
    EXPECT_EQ(got, data);
}

TEST_F(FileOpen, ARecordCarriesTheAttributesOfItsEntry)
{
    udft::TreeBuilder t(options());
    udfb::EntryShape s;
    s.adType = 3;
    s.descriptors = Bytes(10, 'x');
    s.informationLength = 10;
    s.uid = 1000;
    s.gid = 100;
    s.permissions = 0x1CE7;
    const uint32_t e = t.entry(s);
    t.root(t.directory({parentFid(0), fileFid("P", e)}));
    image = t.build();
    // Modification time of the Extended File Entry: 2024-02-29 13:14:15, zone -120 minutes, type 1.
    const uint32_t sector = t.base().physicalSector(e);
    // The type is in the top 4 bits and the zone in the low 12 as two's complement: 0x1000 - 120 =
    // 0xF88, and with type 1 the field is 0x1F88. Reading it back as -120 needs the sign extended
    // from bit 11.
    image.put16(sector, 92, uint16_t(0x1000 | (0x1000 - 120)));
    image.put16(sector, 94, 2024);
    const uint8_t when[] = {2, 29, 13, 14, 15};
    for (int i = 0; i < 5; ++i)
        image.put8(sector, 96 + i, when[i]);
    // The descriptor's tag guards the bytes just changed, so it has to be renewed before the
    // mount.
    image.reseal(sector);
    ASSERT_EQ(mount(image), 0u);
    unsigned long h = 0;
    ASSERT_EQ(open("/CDROM/P", h), 0u);
    tagUDFS_FILE_INFO info;
    ASSERT_EQ(udfs_fstats_ex(vol, h, &info), 0u);
    EXPECT_EQ(info.dwUid, 1000u);
    EXPECT_EQ(info.dwGid, 100u);
    EXPECT_EQ(info.dwPermissions, 0x1CE7u);
    EXPECT_EQ(info.bModType, 1);
    EXPECT_EQ(info.sModTimeZone, -120);
    EXPECT_EQ(info.wModYear, 2024);
    EXPECT_EQ(info.bModMonth, 2);
    EXPECT_EQ(info.bModDay, 29);
    EXPECT_EQ(info.bModSecond, 15);
    // The record points at the name as it is on the disc: a compression ID and then P, which makes
    // the length 2 and puts the letter at index 1.
    EXPECT_EQ(record(h)->cNameLen, 2u);
    EXPECT_EQ(record(h)->pName[1], 'P');
    EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
}

} // namespace
