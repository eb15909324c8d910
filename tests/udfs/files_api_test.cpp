// The udfs_* and udfs_*_ex families: mount and unmount lifecycles, the
// refusals without a volume, the cache functions, and what a failed mount
// does to the ISO 9660 side.
#include <cstring>

#include <discfs/cdfs.h>

#include "udfs/files_fixture.h"

namespace {

using udft::fileFid;
using udft::parentFid;

// Every test starts with a drive holding a small UDF image and with nothing mounted, so each one
// controls its own mount and unmount. The udfs_* calls work on the global volume g_UdfsVol, while
// the _ex calls take a CUdfsVol that the test creates and deletes. Both obtain memory and disc
// access through the fixture's callback table, which lets the heap counters show whether a mount
// has given everything back.
class UdfApi : public UdfFiles {
protected:
    void SetUp() override
    {
        udft::TreeBuilder t(options());
        // Kept in a member because the read test compares against the same 700 bytes that go into
        // the image.
        data = pattern(700, 3);
        t.root(t.directory({parentFid(0), fileFid("F", t.file(data))}));
        image = t.build();
        drive.setImage(image.bytes);
    }
    void TearDown() override
    {
        // Comes first, while the callback table and its heap still exist, because unmounting
        // returns blocks through them. It succeeds with nothing mounted, so tests need not track
        // whether they have unmounted already.
        udfs_umount();
        ut_initFunctionTable(nullptr);
        UdfFiles::TearDown();
    }
    // Converts the narrow path to the wide form the library takes. The buffer lives only until the
    // call returns. Inside the fixture this name hides the C library's fopen.
    unsigned long fopen(const char *path, unsigned long &h)
    {
        auto w = udft::widePath(std::string(path));
        return udfs_fopen(w.data(), &h);
    }
    Bytes data;
};

TEST_F(UdfApi, TheSingleVolumeFamilyMountsReadsAndUnmounts)
{
    ASSERT_EQ(udfs_mount(&table), 0u);
    ASSERT_NE(g_UdfsVol, nullptr);
    unsigned long h = 0;
    ASSERT_EQ(fopen("/CDROM/F", h), 0u);
    Bytes got(1000);
    unsigned long n = 0;
    // Asking for 1000 bytes of a 700-byte file is not an error: the status is 0 and n reports the
    // 700 delivered. Trimming the buffer to n is what makes the comparison below exact.
    ASSERT_EQ(udfs_fread(h, got.data(), 1000, &n), 0u);
    got.resize(n);
    EXPECT_EQ(got, data);
    unsigned long long size = 0;
    EXPECT_EQ(udfs_fsize(h, &size), 0u);
    EXPECT_EQ(size, 700u);
    EXPECT_EQ(udfs_fclose(h), 0u);
    EXPECT_EQ(udfs_umount(), 0u);
    EXPECT_EQ(g_UdfsVol, nullptr);
    EXPECT_EQ(udfs_umount(), 0u) << "nothing mounted";
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(UdfApi, MountingOverAMountedVolumeWithANullTableUnmountsIt)
{
    ASSERT_EQ(udfs_mount(&table), 0u);
    // The old volume is given up before the new table is judged, so a refused mount does not leave
    // the previous one in place. The open below confirms this by failing with 18.
    EXPECT_EQ(udfs_mount(nullptr), 18u);
    EXPECT_EQ(g_UdfsVol, nullptr);
    unsigned long h = 5;
    EXPECT_EQ(fopen("/CDROM/F", h), 18u);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    // One missing callback is enough for refusal, even though all the others are present.
    tagCDFS_UDF_CALLBACK_TABLE partial = table;
    partial.pfnFree = nullptr;
    EXPECT_EQ(udfs_mount(&partial), 18u);
}

TEST_F(UdfApi, WithoutAVolumeEveryFunctionRefusesAndClearsItsOutputs)
{
    // The outputs start with values other than zero where clearing is checked, here 5 and below a
    // fill of 0xAA. A function that returned 18 without touching its output would be caught.
    unsigned long h = 5;
    unsigned long long q = 0;
    unsigned long n = 0;
    unsigned char buf[4];
    auto path = udft::widePath(std::string("/CDROM/F"));
    EXPECT_EQ(udfs_threadSafe(nullptr), 18u);
    EXPECT_EQ(udfs_enable_cash(nullptr, 0, 0), 18u);
    EXPECT_EQ(udfs_set_disc_structure_cache(nullptr, 0, 0), 18u);
    EXPECT_EQ(udfs_set_separator(0), 18u);
    EXPECT_EQ(udfs_fopen(path.data(), &h), 18u);
    EXPECT_EQ(udfs_fclose(1), 18u);
    EXPECT_EQ(udfs_fread(1, buf, 4, &n), 18u);
    EXPECT_EQ(udfs_fsize(1, &q), 18u);
    EXPECT_EQ(udfs_ftell(1, &q), 18u);
    EXPECT_EQ(udfs_fseek(1, 0, 0), 18u);
    EXPECT_EQ(udfs_feof(1, &n), 18u);
    EXPECT_EQ(udfs_fgetstartlogicaladdress(1, &n), 18u);
    EXPECT_EQ(udfs_dclose(1), 18u);
    EXPECT_EQ(udfs_dseek(1, 0), 18u);
    tagUDFS_FILE_INFO fi;
    std::memset(&fi, 0xAA, sizeof fi);
    EXPECT_EQ(udfs_fstats(1, &fi), 18u);
    EXPECT_EQ(fi.qwSize, 0u);
    EXPECT_EQ(fi.dwUid, 0u);
    tagUDFS_DIR_ENTRY_INFO di;
    std::memset(&di, 0xAA, sizeof di);
    EXPECT_EQ(udfs_dread(1, &di), 18u);
    EXPECT_EQ(di.bReserved1079, 0);
    EXPECT_EQ(udfs_dopen(path.data(), &h), 18u);
    EXPECT_EQ(h, 0u);

    // A volume object that exists but is not mounted is a separate case from no volume at all.
    // Most _ex calls refuse both with 18, but udfs_threadSafe_ex accepts the unmounted one and
    // refuses only null.
    CUdfsVol *unmounted = udfs_create_vol();
    EXPECT_EQ(udfs_set_separator_ex(unmounted, 0), 18u);
    EXPECT_EQ(udfs_threadSafe_ex(unmounted, nullptr), 0u) << "the volume need not be mounted";
    EXPECT_EQ(udfs_threadSafe_ex(nullptr, nullptr), 18u);
    EXPECT_EQ(udfs_set_disc_structure_cache(unmounted, nullptr, 0, 0), 18u);
    h = 5;
    EXPECT_EQ(udfs_dopen_ex(unmounted, path.data(), &h), 18u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(udfs_fstats_ex(unmounted, 1, &fi), 18u);
    EXPECT_EQ(udfs_umount_ex(unmounted), 0u);
    udfs_delete_vol(unmounted);
    // Deleting null is accepted, so callers may delete without checking first.
    udfs_delete_vol(nullptr);
}

TEST_F(UdfApi, TheCallerCacheIsRefusedByBothFamiliesInTheirOwnWay)
{
    ASSERT_EQ(udfs_mount(&table), 0u);
    unsigned char cache[4096];
    EXPECT_EQ(udfs_enable_cash(nullptr, 0, 0), 18u) << "the helper accepts no cache";
    // 4096 bytes hold two 2048-byte blocks, one fewer than the three asked for, which gives status
    // 3 in both families. They differ for a null cache: 18 from the global call, 0 from the _ex
    // call.
    EXPECT_EQ(udfs_enable_cash(cache, sizeof cache, 3), 3u) << "two blocks for three";
    // This volume is mounted while the global one still is, so the two families hold independent
    // volumes over the same table.
    CUdfsVol *v = udfs_create_vol();
    ASSERT_EQ(udfs_mount_ex(v, &table), 0u);
    EXPECT_EQ(udfs_enable_cash_ex(v, nullptr, 0, 0), 0u);
    EXPECT_EQ(udfs_enable_cash_ex(v, cache, sizeof cache, 3), 3u);
    // With the same last argument of 4, a size of 0x100000 is refused with 21 while 65536 is
    // accepted.
    EXPECT_EQ(udfs_set_disc_structure_cache(v, nullptr, 0x100000, 4), 21u);
    EXPECT_EQ(udfs_set_disc_structure_cache(v, nullptr, 65536, 4), 0u);
    EXPECT_EQ(udfs_set_disc_structure_cache(nullptr, 65536, 24), 0u);
    udfs_delete_vol(v);
}

TEST_F(UdfApi, AMountedVolumeIgnoresASecondMountAndIsUnmountedWhenDeleted)
{
    CUdfsVol *v = udfs_create_vol();
    ASSERT_EQ(udfs_mount_ex(v, &table), 0u);
    CUdfsHelper *helper = v->m_pHelper;
    // A null table would give 18 if it were looked at. The 0 shows that a mounted volume returns
    // early, and the unchanged helper pointer below shows that nothing was rebuilt.
    EXPECT_EQ(udfs_mount_ex(v, nullptr), 0u);
    EXPECT_EQ(v->m_pHelper, helper);
    udfs_delete_vol(v);
    EXPECT_EQ(heap.liveBlocks(), 0u) << "the helper and the descriptors went with it";
}

TEST_F(UdfApi, AFailedMountLeavesTheVolumeUnboundAndReadyForAnother)
{
    // 600 zeroed blocks reach beyond sector 256, where UDF keeps an anchor, so the mount finds
    // blank data there and not the end of the disc.
    drive.setImage(Bytes(600 * 2048, 0));
    CUdfsVol *v = udfs_create_vol();
    EXPECT_EQ(udfs_mount_ex(v, &table), 15u);
    EXPECT_EQ(v->m_pHelper, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    drive.setImage(image.bytes);
    EXPECT_EQ(udfs_mount_ex(v, &table), 0u);
    udfs_delete_vol(v);
}

TEST_F(UdfApi, AFailedUdfMountClearsTheIsoTableOnlyWhenNoIsoVolumeIsMounted)
{
    drive.setImage(Bytes(600 * 2048, 0));
    CUdfsVol *v = udfs_create_vol();
    tagCDFS_UDF_CALLBACK_TABLE zero;
    // Cleared with memset and not by member, because the comparison below is bytewise and would
    // include any padding.
    std::memset(&zero, 0, sizeof zero);

    ut_initFunctionTable(&table);
    ASSERT_EQ(g_pVolHandle, nullptr);
    EXPECT_EQ(udfs_mount_ex(v, &table), 15u);
    EXPECT_EQ(std::memcmp(&g_FuncTable, &zero, sizeof zero), 0);

    // A mounted ISO 9660 volume keeps the table its blocks are released through.
    ut_initFunctionTable(&table);
    tagCDFS_VOLUME *const saved = g_pVolHandle;
    // This pointer does not lead to a real volume; it only makes g_pVolHandle non-null. It is put
    // back right after the call, before any check, so that nothing later follows it.
    g_pVolHandle = reinterpret_cast<tagCDFS_VOLUME *>(&zero);
    EXPECT_EQ(udfs_mount_ex(v, &table), 15u);
    g_pVolHandle = saved;
    EXPECT_EQ(std::memcmp(&g_FuncTable, &table, sizeof table), 0);
    udfs_delete_vol(v);
}

} // namespace

namespace {

TEST_F(UdfApi, AHelperWithoutItsBufferIsAFailedCreation)
{
    // The first host allocation of a mount is the helper's command and sector buffer.
    heap.failNth = 1;
    EXPECT_EQ(udfs_mount(&table), 14u);
    EXPECT_EQ(g_UdfsVol, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    // The buffer is obtained before the drive is touched, so a failed allocation must leave the
    // command count at zero.
    EXPECT_EQ(drive.commandCount(), 0u) << "a helper that cannot read sends nothing";

    CUdfsVol *vol = udfs_create_vol();
    // Restarts the allocation count after the volume object exists, so that failNth = 1 again
    // means the first allocation of the mount itself.
    heap.resetCounters();
    heap.failNth = 1;
    EXPECT_EQ(udfs_mount_ex(vol, &table), 14u);
    EXPECT_EQ(vol->m_pHelper, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    heap.failNth = 0;
    EXPECT_EQ(udfs_mount_ex(vol, &table), 0u) << "the volume stays unbound and can be mounted";
    udfs_delete_vol(vol);
}

} // namespace
