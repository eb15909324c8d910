// Reading and positioning an open UDF file: reads across descriptors, the
// end of file, the four kinds of seek, positions beyond 4 GiB, and the
// handle checks of every file method.
#include <climits>
#include <cstring>

#include "udfs/files_fixture.h"

namespace {

using udft::Ad;
using udft::dirFid;
using udft::fileFid;
using udft::parentFid;

// Seeks and reads are checked against the position inside the record as well as the public calls:
// dwADIndex is the current descriptor, dwOffset the byte within it and qwRemain what is left to
// the end of the file.
class FileReads : public UdfFiles {
protected:
    // F: 4096 bytes in two short_ads of 2048; H: 100 bytes in one block.
    void buildFiles()
    {
        udft::TreeBuilder t(options());
        f = pattern(4096, 1);
        hundred = pattern(100, 2);
        const uint32_t fe = t.file(f, Ad::Short, 2048);
        const uint32_t he = t.file(hundred, Ad::Ext);
        const uint32_t d = t.directory({parentFid(0)});
        t.root(t.directory({parentFid(0), fileFid("F", fe), fileFid("H", he), dirFid("D", d)}));
        mountOrFail(t);
    }
    unsigned long openOrFail(const std::string &path)
    {
        unsigned long h = 0;
        EXPECT_EQ(open(path, h), 0u) << path;
        return h;
    }
    unsigned long read(unsigned long h, unsigned long n, Bytes &out)
    {
        out.assign(n, 0);
        // A value no test asks for. A read that left the count unset would give a vector of 57005
        // bytes and fail the comparison.
        unsigned long got = 0xDEAD;
        const unsigned long status = udfs_fread_ex(vol, h, out.data(), n, &got);
        out.resize(got);
        return status;
    }
    tagUDFS_FILE *record(unsigned long h) { return reinterpret_cast<tagUDFS_FILE *>(h); }
    Bytes f, hundred;
};

TEST_F(FileReads, ReadingPastTheEndDeliversWhatIsLeftThenNothing)
{
    buildFiles();
    const unsigned long h = openOrFail("/CDROM/F");
    Bytes got;
    ASSERT_EQ(read(h, 10000, got), 0u);
    EXPECT_EQ(got, f);
    unsigned long eof = 0;
    EXPECT_EQ(udfs_feof_ex(vol, h, &eof), 0u);
    EXPECT_EQ(eof, 1u);
    // Reading at the end is not an error: the status stays 0 and the count is 0.
    EXPECT_EQ(read(h, 10, got), 0u);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
}

TEST_F(FileReads, AReadEndingAtADescriptorBoundaryMovesOntoTheNextDescriptor)
{
    buildFiles();
    const unsigned long h = openOrFail("/CDROM/F");
    Bytes got;
    ASSERT_EQ(read(h, 2048, got), 0u);
    // The position is normalised to offset 0 of descriptor 1, not left at offset 2048 of
    // descriptor 0.
    EXPECT_EQ(record(h)->dwADIndex, 1u);
    EXPECT_EQ(record(h)->dwOffset, 0u);
    ASSERT_EQ(udfs_fseek_ex(vol, h, 2000, 0), 0u);
    ASSERT_EQ(read(h, 100, got), 0u) << "one read across the boundary";
    // 48 bytes come from the first descriptor and 52 from the second.
    EXPECT_EQ(got, Bytes(f.begin() + 2000, f.begin() + 2100));
    EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
}

TEST_F(FileReads, SeeksByEveryOriginLandWhereTheyShould)
{
    buildFiles();
    const unsigned long h = openOrFail("/CDROM/H");
    unsigned long long pos = 1;
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. The rows
    // depend on their order, as origin 1 continues from the row before: -41 from 40 is held at 0.
    // An unknown origin goes to 0 whatever the offset, and the extreme offsets must be held to 0
    // or 100 without the sum overflowing.
    const struct {
        long long offset;
        long origin;
        unsigned long long at;
    } cases[] = {
        {0, 2, 100},        {-10, 2, 90},       {-1000, 2, 0},       {30, 0, 30},     {-5, 0, 0},
        {40, 0, 40},        {-41, 1, 0},        {50, 0, 50},         {7, 7, 0},       {LLONG_MAX, 1, 100},
        {LLONG_MIN, 1, 0},  {LLONG_MAX, 2, 100}, {LLONG_MAX, 0, 100},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(udfs_fseek_ex(vol, h, c.offset, c.origin), 0u) << c.offset << "/" << c.origin;
        ASSERT_EQ(udfs_ftell_ex(vol, h, &pos), 0u);
        EXPECT_EQ(pos, c.at) << c.offset << "/" << c.origin;
        EXPECT_EQ(record(h)->qwRemain, 100 - c.at);
    }
    ASSERT_EQ(udfs_fseek_ex(vol, h, -10, 2), 0u);
    Bytes got;
    ASSERT_EQ(read(h, 50, got), 0u);
    // Ten bytes are left after the seek, so a request for 50 delivers those ten.
    EXPECT_EQ(got, Bytes(hundred.begin() + 90, hundred.end()));
    EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
}

TEST_F(FileReads, SeekingForwardAndBackReturnsToTheSameDescriptorAndOffset)
{
    buildFiles();
    const unsigned long h = openOrFail("/CDROM/F");
    ASSERT_EQ(udfs_fseek_ex(vol, h, 1000, 0), 0u);
    const unsigned long index = record(h)->dwADIndex, offset = record(h)->dwOffset;
    ASSERT_EQ(udfs_fseek_ex(vol, h, 3000, 1), 0u);
    EXPECT_EQ(record(h)->dwADIndex, 1u);
    // 1000 + 3000 = 4000, less the 2048 bytes of the first descriptor.
    EXPECT_EQ(record(h)->dwOffset, 1952u);
    ASSERT_EQ(udfs_fseek_ex(vol, h, -3000, 1), 0u);
    EXPECT_EQ(record(h)->dwADIndex, index);
    EXPECT_EQ(record(h)->dwOffset, offset);
    EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
}

TEST_F(FileReads, APositionBeyondTheDescriptorsHeldEndsReadsAndSeeks)
{
    buildFiles();
    const unsigned long h = openOrFail("/CDROM/F");
    // Puts the position outside the two descriptors the file has, which no seek can do; the calls
    // must then report 9 and not reach past the array.
    record(h)->dwADIndex = 7;
    Bytes got;
    EXPECT_EQ(read(h, 10, got), 9u);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(udfs_fseek_ex(vol, h, 100, 1), 9u) << "the walk stops at the last descriptor";
    EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
}

TEST_F(FileReads, HandlesAreCheckedByMarkerAndDescriptors)
{
    buildFiles();
    unsigned long dir = 0;
    ASSERT_EQ(openDir("/CDROM/D", dir), 0u);
    Bytes got(10);
    unsigned long n = 0;
    unsigned long long q = 0;
    unsigned long eof = 0;
    // Neither no handle nor the handle of an open directory may pass as a file.
    for (unsigned long bad : {0ul, dir}) {
        EXPECT_EQ(udfs_fread_ex(vol, bad, got.data(), 10, &n), 8u);
        EXPECT_EQ(udfs_fsize_ex(vol, bad, &q), 8u);
        EXPECT_EQ(udfs_ftell_ex(vol, bad, &q), 8u);
        EXPECT_EQ(udfs_fseek_ex(vol, bad, 0, 0), 8u);
        EXPECT_EQ(udfs_feof_ex(vol, bad, &eof), 8u);
        EXPECT_EQ(udfs_fclose_ex(vol, bad), 8u);
    }
    unsigned long sector = 0;
    EXPECT_EQ(udfs_fgetstartlogicaladdress_ex(vol, dir, &sector), 0u) << "a directory reports where its data begins";
    EXPECT_NE(sector, 0u);
    EXPECT_EQ(udfs_fgetstartlogicaladdress_ex(vol, dir, nullptr), 18u);
    // The refused udfs_fclose_ex above must have left the directory open, or this close would
    // fail.
    EXPECT_EQ(udfs_dclose_ex(vol, dir), 0u);

    const unsigned long h = openOrFail("/CDROM/F");
    EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
    EXPECT_EQ(heap.liveBlocks(), mountedBlocks);
}

// The host's release function sees the record as it is when released.
PFN_CDFS_UDF_FREE g_realFree;
// The record whose release is awaited; null while none is watched.
const unsigned char *g_watched;
// -1 means that no release has been seen, which keeps it apart from a marker that was cleared to
// 0.
int g_markerAtRelease = -1;

void watchingFree(void *block)
{
    // The record does not start where its heap block does: the byte just before it holds the
    // distance back to the start of the block, which is what the host gets to release. Byte 56 of
    // the record is the marker, and it must be read before the block is freed.
    if (g_watched && block == g_watched - g_watched[-1])
        g_markerAtRelease = g_watched[56];
    g_realFree(block);
}

TEST_F(FileReads, RecordsAreReleasedWithTheirMarkerCleared)
{
    g_realFree = table.pfnFree;
    // Goes into the table before buildFiles mounts the volume, so that the records opened
    // afterwards are released through it.
    table.pfnFree = watchingFree;
    buildFiles();
    for (bool directory : {false, true}) {
        unsigned long h = 0;
        ASSERT_EQ(directory ? openDir("/CDROM/D", h) : open("/CDROM/F", h), 0u);
        g_watched = reinterpret_cast<const unsigned char *>(h);
        g_markerAtRelease = -1;
        EXPECT_EQ(directory ? udfs_dclose_ex(vol, h) : udfs_fclose_ex(vol, h), 0u);
        // The record's memory is gone, and watchingFree would read the byte before it on the next
        // release if the pointer were kept.
        g_watched = nullptr;
        EXPECT_EQ(g_markerAtRelease, 0) << "a second close would fail the marker test";
    }
}

TEST_F(FileReads, FilesBeyondFourGibibytesArePositionedIn64Bits)
{
    udft::TreeBuilder t(options());
    // An extent length has 30 bits, as the top two hold the type. 0x3FFFF800 is 524287 blocks of
    // 2048 bytes.
    const uint32_t extent = 0x3FFFF800; // the largest whole-block extent
    const uint64_t size = 5ull * extent;
    // One block is enough for the image: the descriptors run far past it, and the single sector
    // that gets read is supplied separately below.
    const uint32_t first = t.reserve(1);
    udfb::EntryShape s;
    s.adType = 0;
    s.informationLength = size;
    s.descriptors = t.extents(Ad::Short, first, size, extent);
    const uint32_t e = t.entry(s);
    t.root(t.directory({parentFid(0), fileFid("BIG", e)}));
    image = t.build();
    drive.setImage(image.bytes);
    // The five extents need 2621435 blocks, so the drive has to claim more sectors than the image
    // holds.
    drive.capacityOverride = 3000000;
    // This is byte 4831838208. Cut to 32 bits it would be 536870912, in the first extent, so a
    // narrow position would read another sector.
    const uint64_t at = 4ull * extent + 262148ull * 2048; // in the fifth extent
    const uint32_t sector = t.base().physicalSector(first + uint32_t(at / 2048));
    Bytes marked = pattern(2048, 9);
    // The drive must have the sector and the capacity before the mount, which is why the volume is
    // created and mounted by hand here.
    drive.setSector(sector, marked);
    vol = udfs_create_vol();
    ASSERT_EQ(udfs_mount_ex(vol, &table), 0u);

    unsigned long h = 0;
    ASSERT_EQ(open("/CDROM/BIG", h), 0u);
    unsigned long long q = 0;
    ASSERT_EQ(udfs_fsize_ex(vol, h, &q), 0u);
    EXPECT_EQ(q, size);
    ASSERT_EQ(udfs_fseek_ex(vol, h, static_cast<long long>(at) + 100, 0), 0u);
    ASSERT_EQ(udfs_ftell_ex(vol, h, &q), 0u);
    EXPECT_EQ(q, at + 100);
    EXPECT_EQ(record(h)->dwADIndex, 4u);
    EXPECT_EQ(record(h)->qwRemain, size - at - 100);
    Bytes got(64);
    unsigned long n = 0;
    ASSERT_EQ(udfs_fread_ex(vol, h, got.data(), 64, &n), 0u);
    EXPECT_EQ(n, 64u);
    EXPECT_EQ(got, Bytes(marked.begin() + 100, marked.begin() + 164));
    // One byte more than the last extent, counted back from the end, lands on the final byte of
    // the fourth.
    ASSERT_EQ(udfs_fseek_ex(vol, h, -static_cast<long long>(extent) - 1, 2), 0u);
    EXPECT_EQ(record(h)->dwADIndex, 3u);
    EXPECT_EQ(record(h)->dwOffset, extent - 1);
    tagUDFS_FILE_INFO info;
    ASSERT_EQ(udfs_fstats_ex(vol, h, &info), 0u);
    EXPECT_EQ(info.qwSize, size);
    EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
}

} // namespace
