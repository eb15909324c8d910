// The failure sweep over both mount functions, FileOpen, FileRead, DirOpen
// and DirRead: every allocation and packet command that fails gives its
// status, and nothing stays allocated.
#include "udfs/files_fixture.h"

namespace {

using udft::Ad;
using udft::dirFid;
using udft::fileFid;
using udft::parentFid;

// Each sweep case is a setup step, the call under test, a cleanup step and a set of allowed
// statuses. The tests leave that set empty, because sweep() fills it in for each kind of fault.
class FileSweeps : public UdfFiles {
protected:
    void SetUp() override
    {
        // A file of two long_ads continued through an Allocation Extent
        // Descriptor, in a subdirectory with straddling FIDs.
        udft::TreeBuilder t(options());
        // 6244 bytes: three full 2048-byte blocks and 100 bytes of a fourth, so the last block is
        // only partly used.
        data = pattern(3 * 2048 + 100, 4);
        const uint32_t file = continuedFile(t, data);
        std::vector<udft::Fid> fids{parentFid(0)};
        for (int i = 0; i < 50; ++i)
            fids.push_back(fileFid("NAME_" + std::to_string(i * 1000), file));
        // The directory now holds 52 entries: the parent, 50 numbered names and TARGET. The
        // DirRead case below depends on this count. TARGET comes last, so a lookup has to pass the
        // others first.
        fids.push_back(fileFid("TARGET", file));
        const uint32_t dir = t.directory(fids);
        t.root(t.directory({parentFid(0), dirFid("DIR", dir)}));
        image = t.build();
        // The tests mount through the library's own functions and not through a helper that takes
        // an image, so the drive must hold the image before any of them runs.
        drive.setImage(image.bytes);
    }
    void TearDown() override
    {
        // udfs_umount takes no volume, so whatever udfs_mount left behind is released here, before
        // the base fixture's teardown.
        udfs_umount();
        UdfFiles::TearDown();
    }
    // A failed ASSERT returns from this helper only, not from the calling step. vol is set by
    // then, so unmountEx() can still delete it.
    void mountEx()
    {
        vol = udfs_create_vol();
        ASSERT_EQ(udfs_mount_ex(vol, &table), 0u);
    }
    void unmountEx()
    {
        udfs_delete_vol(vol);
        // Cleared so that nothing later in the fixture reaches the deleted volume.
        vol = nullptr;
    }
    // Runs one case under four faults, a single failure and a lasting one for both allocations and
    // packet commands, and merges the reports: run counts are added and problem lists joined, so
    // one check covers them.
    fake::SweepReport sweep(fake::SweepCase c)
    {
        fake::SweepReport all;
        for (fake::Fault f : {fake::Fault::AllocationOnce, fake::Fault::AllocationFromThen,
                              fake::Fault::CommandOnce, fake::Fault::CommandFromThen}) {
            fake::SweepCase k = c;
            const bool memory = f == fake::Fault::AllocationOnce || f == fake::Fault::AllocationFromThen;
            // Overwrites whatever the case brought along. A failed allocation and a failed command
            // have different legitimate statuses, so one common set would let a wrong status pass.
            k.allowed = memory ? memoryStatuses : commandStatuses;
            const fake::SweepReport r = fake::failureSweep(drive, heap, f, k);
            all.runs += r.runs;
            all.problems.insert(all.problems.end(), r.problems.begin(), r.problems.end());
        }
        return all;
    }
    // A failed read of a block after the entry in force, or of read-ahead
    // sectors, is no failure of the call.
    std::set<uint32_t> memoryStatuses{14};
    // Both sets are members so that a test can widen them before it calls sweep(), as the mount
    // test does. By default a failed allocation may not end in 0.
    std::set<uint32_t> commandStatuses{13, 0};
    Bytes data;
    unsigned long handle = 0;
};

TEST_F(FileSweeps, FileOpenAndFileReadReleaseEverythingOnEveryFailure)
{
    fake::SweepCase open{[&] { mountEx(); },
                         [&] {
                             // Reset before each call, so the cleanup step closes only a handle
                             // opened in this run and not one left from a run whose volume is
                             // already deleted.
                             handle = 0;
                             return uint32_t(UdfFiles::open("/CDROM/DIR/TARGET", handle));
                         },
                         [&] {
                             // The handle belongs to vol, so it is closed before unmountEx()
                             // deletes the volume.
                             if (handle)
                                 udfs_fclose_ex(vol, handle);
                             unmountEx();
                         },
                         {}};
    const auto r = sweep(open);
    EXPECT_SWEEP_OK(r);
    // Guards against a sweep that reports no problems merely because it hardly ran; the count is
    // the sum over the four faults.
    EXPECT_GT(r.runs, 20u);

    Bytes got;
    fake::SweepCase read{[&] {
                             mountEx();
                             // Opening belongs to the setup here, which leaves the read alone in
                             // the call step.
                             ASSERT_EQ(UdfFiles::open("/CDROM/DIR/TARGET", handle), 0u);
                         },
                         [&] {
                             // Zeroed for each run, so bytes from an earlier successful read
                             // cannot pass for this one's.
                             got.assign(data.size(), 0);
                             unsigned long n = 0;
                             const unsigned long status =
                                 udfs_fread_ex(vol, handle, got.data(), unsigned(got.size()), &n);
                             // Success with a short count or wrong bytes becomes 99, which is in
                             // neither allowed set. A fault that is swallowed must still yield the
                             // right data.
                             if (status == 0 && (n != data.size() || got != data))
                                 return uint32_t(99);
                             return uint32_t(status);
                         },
                         [&] {
                             udfs_fclose_ex(vol, handle);
                             unmountEx();
                         },
                         {}};
    EXPECT_SWEEP_OK(sweep(read));
}

TEST_F(FileSweeps, DirOpenAndDirReadReleaseEverythingOnEveryFailure)
{
    fake::SweepCase open{[&] { mountEx(); },
                         [&] {
                             handle = 0;
                             return uint32_t(openDir("/CDROM/DIR", handle));
                         },
                         [&] {
                             if (handle)
                                 udfs_dclose_ex(vol, handle);
                             unmountEx();
                         },
                         {}};
    EXPECT_SWEEP_OK(sweep(open));

    fake::SweepCase read{[&] {
                             mountEx();
                             ASSERT_EQ(openDir("/CDROM/DIR", handle), 0u);
                         },
                         [&] {
                             // The bound lies above the 52 entries, so a listing that never
                             // reports its end leaves the loop and returns 99.
                             for (int i = 0; i < 60; ++i) {
                                 tagUDFS_DIR_ENTRY_INFO info;
                                 const unsigned long status = udfs_dread_ex(vol, handle, &info);
                                 // Status 1 ends the listing, and i is then the number of entries
                                 // already returned. 52 is the full directory; an end after any
                                 // other count, say 51 because a fault dropped an entry, gives 98,
                                 // which is not allowed.
                                 if (status == 1)
                                     return uint32_t(i == 52 ? 0 : 98);
                                 if (status != 0)
                                     return uint32_t(status);
                             }
                             return uint32_t(99);
                         },
                         [&] {
                             udfs_dclose_ex(vol, handle);
                             unmountEx();
                         },
                         {}};
    EXPECT_SWEEP_OK(sweep(read));
}

TEST_F(FileSweeps, BothMountFunctionsReleaseEverythingOnEveryFailure)
{
    // A mount meets failed reads in recognition and in the anchor search,
    // which turn into "no volume" (15) or a skipped place; a failure inside
    // the main descriptor sequence is recovered by the reserve sequence, and
    // the helper's default cache block is optional.
    commandStatuses = {13, 15, 0};
    memoryStatuses = {14, 0};
    // udfs_mount needs no volume object, so the setup step is empty.
    fake::SweepCase single{{}, [&] { return uint32_t(udfs_mount(&table)); }, [&] { udfs_umount(); }, {}};
    EXPECT_SWEEP_OK(sweep(single));
    // The volume is created in the setup, leaving only the mount in the call step. unmountEx()
    // deletes the volume without asking whether the mount succeeded.
    fake::SweepCase multi{[&] { vol = udfs_create_vol(); },
                          [&] { return uint32_t(udfs_mount_ex(vol, &table)); },
                          [&] { unmountEx(); },
                          {}};
    EXPECT_SWEEP_OK(sweep(multi));
}

} // namespace
