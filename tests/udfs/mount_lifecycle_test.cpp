// The volume object: construction, Init in its order with its geometry
// check and its fall-back to the reserve sequence, the file set stage over
// several logical volumes, Uninit, the lock discipline, the separator and
// GetLSSize.
#include <cstring>

#include "udfs/mount_fixture.h"

namespace {

using Log = std::vector<std::string>;
using udfb::UdfImage;
using udfb::UdfOptions;

UdfImage plain() { return udfb::buildImage(UdfOptions()); }

// The object is built directly here, with no helper bound, which is why Init answers 18 without a
// drive being involved.
TEST_F(UdfMount, ConstructionStartsUnmountedWithTheDefaultRootAndCharacterSet)
{
    CUdfsVol v;
    EXPECT_EQ(v.m_pHelper, nullptr);
    EXPECT_EQ(v.m_dwCharSetMask, 4u);
    EXPECT_EQ(v.m_dwReserved, 1u);
    // The root is six 16-bit units with the high byte first, "/CDROM", hence the comparison over
    // 12 bytes.
    const unsigned char root[12] = {0, '/', 0, 'C', 0, 'D', 0, 'R', 0, 'O', 0, 'M'};
    EXPECT_EQ(0, std::memcmp(v.m_RootName, root, 12));
    EXPECT_EQ(0, std::memcmp(ROOT_name, root, 12));
    EXPECT_EQ(v.Initialized(), 0u);
    EXPECT_EQ(v.GetLSSize(), 0u);
    EXPECT_EQ(v.Init(), 18u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(OSTA_DomainID)), "*OSTA UDF Compliant");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(OSTA_CS0_Charspec)), "OSTA Compressed Unicode");
    // The text takes 23 characters, so byte 62 lies well behind it and must be zero padding.
    EXPECT_EQ(OSTA_CS0_Charspec[62], 0);
}

TEST_F(UdfMount, APhysicalVolumeMountsThroughTheDiscStructureCache)
{
    UdfImage img = plain();
    ASSERT_EQ(mount(img), 0u);
    // Recognition, sequences and file set come from three read-ahead runs;
    // the last two are cut at the end of the 32 slots.
    EXPECT_EQ(commandLog(), (Log{"READCAP len=8", read10(16, 1), read10(17, 24), read10(256, 1), read10(257, 6),
                                 read10(272, 1), read10(273, 5)}));
    // Initialized is 1 between Init and Uninit, while GetLSSize still answers 2048 after Uninit:
    // the block size outlives the mount.
    EXPECT_EQ(vol->Initialized(), 1u);
    EXPECT_EQ(vol->m_dwLastSector, 1023u);
    EXPECT_EQ(vol->m_MainVDS.dwLocation, img.layout.mainVds);
    EXPECT_EQ(vol->m_dwPartDescN, 1u);
    EXPECT_EQ(vol->m_dwLogVolDescN, 1u);
    EXPECT_EQ(vol->m_dwFileSetDescN, 1u);
    EXPECT_EQ(vol->m_dwLogVolIndex, 0u);
    EXPECT_EQ(vol->m_dwCharSetMask, 3u);
    EXPECT_EQ(vol->GetLSSize(), 2048u);
    EXPECT_EQ(vol->Uninit(), 0u);
    EXPECT_EQ(vol->Initialized(), 0u);
    EXPECT_EQ(vol->GetLSSize(), 2048u);
    EXPECT_EQ(heap.liveBlocks(), 2u); // the helper's own
    // A volume that was taken down can be mounted again through the same object and helper.
    EXPECT_EQ(vol->Init(), 0u);
}

// A last sector of 256 is refused straight after the capacity command, while 257 passes the check
// and fails later with the same status 15. The count of commands tells the two apart. A block
// length of 8192 is answered with 18 instead of 15.
TEST_F(UdfMount, TheGeometryCheckRefusesSmallMediaAndOddBlockSizes)
{
    struct {
        int64_t last, block;
        unsigned long status;
        bool readsOn;
    } cases[] = {
        {256, -1, 15, false}, {257, -1, 15, true}, {1023, 2352, 15, false}, {1023, 0, 15, false},
        {1023, 8192, 18, false},
    };
    for (auto &c : cases) {
        drive.lastLbaOverride = c.last;
        drive.blockLengthOverride = c.block;
        EXPECT_EQ(mount(plain()), c.status) << c.last << " " << c.block;
        EXPECT_EQ(drive.commands.size() > 1, c.readsOn) << c.last << " " << c.block;
        // With a last sector of 256 GetLSSize answers 0. In the other rows it must agree with the
        // member, whatever value that holds after the failure.
        EXPECT_EQ(vol->GetLSSize(), c.last > 256 ? vol->m_dwBlockSize : 0u);
    }
}

// Both a reported 0 and a failed capacity command end in 0xFFFFFFFF, and neither stops the mount.
// In the second case there is no block length from the drive either, and 2048 is assumed.
TEST_F(UdfMount, ALastSectorOf0IsUnknownCapacity)
{
    drive.lastLbaOverride = 0;
    ASSERT_EQ(mount(plain()), 0u);
    EXPECT_EQ(vol->m_dwLastSector, 0xFFFFFFFFu);
    drive.lastLbaOverride = -1;
    // 0x25 is the SCSI READ CAPACITY (10) command.
    drive.failOpcodes = {0x25};
    ASSERT_EQ(mount(plain()), 0u);
    EXPECT_EQ(vol->m_dwBlockSize, 2048u);
    EXPECT_EQ(vol->m_dwLastSector, 0xFFFFFFFFu);
}

TEST_F(UdfMount, TheReserveSequenceServesWhenTheMainOneFails)
{
    UdfImage img = plain();
    // Clearing the primary volume descriptor breaks the main sequence alone; the reserve sequence
    // has its own copy.
    img.zero(img.layout.pvd);
    ASSERT_EQ(mount(img), 0u);
    EXPECT_EQ(vol->m_dwPartDescN, 1u);

    // Both sequences have the same layout, so the descriptor's distance from the start of the main
    // one locates it in the reserve one.
    const uint32_t reservePd = img.layout.reserveVds + (img.layout.pd - img.layout.mainVds);
    // Byte 4 is the tag checksum. With both sequences broken, Init returns 17, the status of a bad
    // checksum, which is the reserve sequence's fault.
    img.bytes[img.offset(reservePd) + 4] ^= 1;
    EXPECT_EQ(mount(img), 17u);
    EXPECT_EQ(vol->Initialized(), 0u);
    EXPECT_EQ(heap.liveBlocks(), 2u);
}

// The second logical volume is a copy of the first under another name, stored in the place of the
// unallocated space descriptor. With the first file set missing the index moves to 1; with both
// missing the mount fails, the index returns to 0 and the descriptor array is released.
TEST_F(UdfMount, TheFileSetStageMovesOnToTheNextLogicalVolume)
{
    UdfImage img = plain();
    const uint32_t lvd = img.layout.lvd;
    std::vector<uint8_t> second(img.bytes.begin() + img.offset(lvd), img.bytes.begin() + img.offset(lvd) + 2048);
    // 446 is the 440 fixed bytes plus one 6-byte partition map; the 64 bytes behind it are spare.
    second.resize(446 + 64);
    // The name is part of a logical volume's identity. Left unchanged, the copy would count as
    // another copy of the same volume and not as a second one.
    udfb::putText(second, 85, "SECOND");
    img.put32(lvd, 252, 9); // the first one's file set lies in an empty block
    img.reseal(lvd);
    img.writeDescriptor(img.layout.usd, second, 6);
    ASSERT_EQ(mount(img), 0u);
    EXPECT_EQ(vol->m_dwLogVolDescN, 2u);
    EXPECT_EQ(vol->m_dwLogVolIndex, 1u);

    img.put32(img.layout.usd, 252, 9);
    img.reseal(img.layout.usd);
    EXPECT_EQ(mount(img), 2u); // an unrecorded block fails its tag check
    EXPECT_EQ(vol->m_dwLogVolIndex, 0u);
    EXPECT_EQ(vol->m_ppLogVolDesc, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 2u);
}

// ---- Host lock ----

struct LockLog {
    // The members are static because the callback table holds plain function pointers, which carry
    // no object. The counters therefore outlive a test, and each test that uses them has to call
    // reset first.
    static int creates, destroys, locks, unlocks;
    static unsigned long handle;
    static unsigned long create() { ++creates; return handle; }
    static void destroy(unsigned long) { ++destroys; }
    static void lock(unsigned long h) { ++locks; EXPECT_EQ(h, handle); }
    static void unlock(unsigned long h) { ++unlocks; EXPECT_EQ(h, handle); }
    // A handle of 0 makes create report failure.
    static void reset(unsigned long h = 77) { creates = destroys = locks = unlocks = 0; handle = h; }
};
int LockLog::creates, LockLog::destroys, LockLog::locks, LockLog::unlocks;
unsigned long LockLog::handle;

tagCDFS_UDF_THREADS_CALLBACK_TABLE lockTable()
{
    return {LockLog::create, LockLog::destroy, LockLog::lock, LockLog::unlock};
}

TEST_F(UdfMount, InitAndUninitHoldTheHostLockOnEveryExit)
{
    LockLog::reset();
    // The steps are taken one by one instead of through mount, so that the lock is in place before
    // Init runs.
    serve(plain());
    bind();
    tagCDFS_UDF_THREADS_CALLBACK_TABLE t = lockTable();
    ASSERT_EQ(vol->SetThreadSafe(&t), 0u);
    EXPECT_EQ(vol->m_hLock, 77u);
    EXPECT_EQ(vol->Init(), 0u);
    EXPECT_EQ(vol->Uninit(), 0u);
    helper->InitDiscStructureCache(nullptr, 0, 0); // forget the cached sectors
    // 0x28 is the SCSI READ (10) command. Without the cleared cache above, Init could be served
    // from memory and not meet the failure.
    drive.failOpcodes = {0x28};
    EXPECT_EQ(vol->Init(), 13u);
    // Three holds: the good Init, the Uninit and the failed Init, each matched by one unlock.
    EXPECT_EQ(LockLog::locks, 3);
    EXPECT_EQ(LockLog::unlocks, 3);
    vol->m_pHelper = nullptr;
    // The missing helper is noticed before the lock is taken, so the count stays at 3.
    EXPECT_EQ(vol->Init(), 18u);
    EXPECT_EQ(LockLog::locks, 3);
    // Destroying the volume destroys the host lock it still holds, once.
    vol.reset();
    EXPECT_EQ(LockLog::destroys, 1);
}

TEST_F(UdfMount, SetThreadSafeReplacesAndRemovesTheLock)
{
    LockLog::reset();
    CUdfsVol v;
    tagCDFS_UDF_THREADS_CALLBACK_TABLE t = lockTable();
    EXPECT_EQ(v.SetThreadSafe(&t), 0u);
    // A null table removes the lock and destroys its handle, after which Uninit runs without
    // locking.
    EXPECT_EQ(v.SetThreadSafe(nullptr), 0u);
    EXPECT_EQ(LockLog::destroys, 1);
    EXPECT_EQ(v.m_hLock, 0u);
    EXPECT_EQ(v.Uninit(), 0u);
    EXPECT_EQ(LockLog::locks, 0);

    // When create returns 0, SetThreadSafe answers 18 and none of the other callbacks may be
    // called, since there is no handle to pass to them.
    LockLog::reset(0);
    EXPECT_EQ(v.SetThreadSafe(&t), 18u);
    EXPECT_EQ(v.Uninit(), 0u);
    EXPECT_EQ(LockLog::locks + LockLog::unlocks + LockLog::destroys, 0);

    LockLog::reset();
    // Lock and unlock count as a pair: a table lacking either one is accepted, yet neither
    // callback is called. Locking through half a pair would leave the lock held or release one
    // that was not taken.
    for (int missing = 0; missing < 2; ++missing) {
        tagCDFS_UDF_THREADS_CALLBACK_TABLE partial = lockTable();
        (missing ? partial.pfnUnlock : partial.pfnLock) = nullptr;
        EXPECT_EQ(v.SetThreadSafe(&partial), 0u);
        EXPECT_EQ(v.Uninit(), 0u);
    }
    EXPECT_EQ(LockLog::locks + LockLog::unlocks, 0);
}

TEST_F(UdfMount, SetSeparatorChangesUnitZeroOfTheRoot)
{
    CUdfsVol v;
    // The unit is stored as given. On a little-endian host 0x5C00 lies in memory as 0, 0x5C, the
    // same byte order as the 0, '/' it replaces.
    EXPECT_EQ(v.SetSeparator(0x5C00), 0u);
    EXPECT_EQ(v.m_RootName[0], 0x5C00);
    EXPECT_EQ(v.m_RootName[1], ROOT_name[1]);
}

} // namespace
