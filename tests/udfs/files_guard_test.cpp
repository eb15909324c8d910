// Malformed directories and descriptor chains on a path: each image damages
// one thing and the open ends with its status, holding nothing.
#include "udfs/files_fixture.h"

namespace {

using udft::Ad;
using udft::dirFid;
using udft::fileFid;
using udft::parentFid;

// A test lays out a damaged tree with a TreeBuilder, mounts it and passes a path with its expected
// status to expectOpen. Here 5 stands for a malformed FID, 6 for a name not found, 15 for a chain
// followed too far and 16 for a continuation that leads to no AED.
class FileGuards : public UdfFiles {
protected:
    // A root directory whose data is `d` (in blocks of its own, short_ads) and
    // whose Information Length is `length`.
    void rootData(udft::TreeBuilder &t, const Bytes &d, uint64_t length)
    {
        const uint32_t first = t.data(d);
        udfb::EntryShape s;
        s.fileType = 4;
        s.adType = 0;
        s.informationLength = length;
        // The extent covers the larger of the two sizes, so when `length` is shorter than the data
        // it is the Information Length alone that cuts the directory, not the end of the extent.
        s.descriptors = udfb::shortAd(uint32_t(std::max<uint64_t>(length, d.size())), first);
        t.root(t.entry(s));
    }
    void expectOpen(const std::string &path, unsigned long status)
    {
        // Seeded with a value other than 0, so that a failed open must be seen to clear the
        // handle.
        unsigned long h = 99;
        EXPECT_EQ(open(path, h), status) << path;
        if (status == 0) {
            EXPECT_NE(h, 0u);
            EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
        } else {
            EXPECT_EQ(h, 0u);
        }
        // A successful open has been closed by now, so both outcomes must bring the heap back to
        // its count after the mount.
        EXPECT_EQ(heap.liveBlocks(), mountedBlocks) << path;
    }
};

TEST_F(FileGuards, AFidLongerThanALogicalBlockIsMalformed)
{
    udft::TreeBuilder t(options());
    const uint32_t e = t.file(pattern(8));
    udft::Fid big = fileFid("BIG", e);
    // 38 + 2040 + 4 name bytes make 2082, more than a 2048-byte block. 2040 is a multiple of 4, so
    // the size is the one thing wrong with this FID.
    big.implementationUse = Bytes(2040, 0);
    const Bytes d = t.fids({parentFid(0), big, fileFid("AFTER", e)}, 0);
    rootData(t, d, d.size());
    mountOrFail(t);
    // AFTER is a sound FID behind the oversized one. Status 5 shows that the walk stops at the
    // damage instead of stepping over it.
    expectOpen("/CDROM/AFTER", 5);
}

TEST_F(FileGuards, AFidRunningPastTheDirectoryDataIsMalformed)
{
    udft::TreeBuilder t(options());
    const uint32_t e = t.file(pattern(8));
    const Bytes d = t.fids({parentFid(0), fileFid("ONE", e), fileFid("TWO_LONGER", e)}, 0);
    // The parent FID takes 38 bytes padded to 40, and ONE takes 38 + 4 padded to 44, so the last
    // FID starts at byte 84.
    const size_t lastStart = 40 + 44;
    // The header of the last FID cut: 20 bytes of it held.
    {
        udft::TreeBuilder t2(options());
        const uint32_t e2 = t2.file(pattern(8));
        const Bytes d2 = t2.fids({parentFid(0), fileFid("ONE", e2), fileFid("TWO_LONGER", e2)}, 0);
        // The Information Length is 84 + 20 = 104, which ends inside the 38-byte fixed part,
        // before the name is reached.
        rootData(t2, d2, lastStart + 20);
        mountOrFail(t2);
        expectOpen("/CDROM/TWO_LONGER", 5);
        udfs_umount_ex(vol);
    }
    // The identifier cut short.
    rootData(t, d, lastStart + 38 + 5);
    // This directory ends at byte 127: the last FID has its whole header but 5 of the 11
    // identifier bytes that the header announces.
    mountOrFail(t);
    expectOpen("/CDROM/TWO_LONGER", 5);
    // ONE ends at byte 84, ahead of the cut, and the walk stops at a match, so damage further on
    // does not keep it from opening.
    expectOpen("/CDROM/ONE", 0);
}

TEST_F(FileGuards, ALastFidWithoutItsPaddingStillOpens)
{
    udft::TreeBuilder t(options());
    const uint32_t e = t.file(pattern(8));
    const Bytes d = t.fids({parentFid(0), fileFid("LAST", e)}, 0); // 38 + 5 bytes, padded to 44
    // 83 bytes end exactly with the name. The padding byte that would bring the directory to 84
    // lies outside, and the FID must still count as complete.
    rootData(t, d, 40 + 43);
    mountOrFail(t);
    expectOpen("/CDROM/LAST", 0);
}

TEST_F(FileGuards, CandidateFidsWithoutNameOrIcbOrWithUnalignedImplementationUseAreMalformed)
{
    struct Case {
        const char *what;
        udft::Fid fid;
    };
    udft::Fid noName = fileFid("", 10);
    // Drops whatever fileFid stores for an empty string, so the identifier has no bytes at all,
    // not even a compression ID.
    noName.name.clear();
    udft::Fid zeroIcb = fileFid("X", 10);
    zeroIcb.zeroIcb = true;
    udft::Fid oddIU = fileFid("X", 10);
    // The length of the implementation use must be a multiple of 4. The FID still fits its block
    // and the directory, so nothing else can be the cause of the status.
    oddIU.implementationUse = Bytes(6, 0);
    const Case cases[] = {{"no name", noName}, {"zero ICB", zeroIcb}, {"L_IU 6", oddIU}};
    for (const Case &c : cases) {
        udft::TreeBuilder t(options());
        const Bytes d = t.fids({parentFid(0), c.fid}, 0);
        rootData(t, d, d.size());
        mountOrFail(t);
        // The unnamed FID cannot match X, yet 5 is expected and not the 6 of a missing name: a
        // candidate is checked before its name decides anything.
        expectOpen("/CDROM/X", 5);
        udfs_umount_ex(vol);
    }
}

TEST_F(FileGuards, ADirectoryOfDescriptorTypeFourToSevenIsNotWalked)
{
    udft::TreeBuilder t(options());
    const uint32_t e = t.file(pattern(8));
    udfb::EntryShape s;
    s.fileType = 4;
    s.adType = 5;
    // The FIDs sit in the entry itself, just as they would under type 3. A walk that took type 5
    // for embedded data would find IN and open it.
    s.descriptors = t.fids({parentFid(0), fileFid("IN", e)}, 0);
    s.informationLength = s.descriptors.size();
    const uint32_t odd = t.entry(s);
    t.root(t.directory({parentFid(0), dirFid("ODD", odd)}));
    mountOrFail(t);
    expectOpen("/CDROM/ODD/IN", 6);
}

TEST_F(FileGuards, AllocationExtentDescriptorChainsAreBounded)
{
    // An AED whose only descriptor continues in itself, met by the directory
    // walk and by the gathering of a file.
    for (bool directory : {true, false}) {
        udft::TreeBuilder t(options());
        // The block is reserved before it is written, because the descriptor inside the AED has to
        // name the AED's own block.
        const uint32_t aed = t.reserve(1);
        t.aed(t.ad(Ad::Long, 24 + 16, aed, 3), -1, aed);
        udfb::EntryShape s;
        s.adType = 1;
        // The entry promises 4096 bytes while the loop never yields a data descriptor, so the
        // Information Length cannot end the search early.
        s.informationLength = 4096;
        s.descriptors = t.ad(Ad::Long, 24 + 16, aed, 3);
        if (directory)
            s.fileType = 4;
        const uint32_t e = t.entry(s);
        t.root(t.directory({parentFid(0), directory ? dirFid("D", e) : fileFid("D", e)}));
        mountOrFail(t);
        // Going one name below D makes the open walk D as a directory; opening D itself gathers
        // its descriptors as a file. Both must give up with 15 rather than go round for good.
        expectOpen(directory ? "/CDROM/D/X" : "/CDROM/D", 15);
        udfs_umount_ex(vol);
    }
}

TEST_F(FileGuards, AWalkFollowsAtMost1024AllocationExtentDescriptors)
{
    // Each AED holds one data descriptor and the next AED: never 16 in a
    // row, but more than 1024 in the walk. A chain of 1000 still reads.
    for (uint32_t chain : {1000u, 1030u}) {
        udfb::UdfOptions o = options();
        // Leaves room for up to 1030 AEDs, which take a block each.
        o.sectors = 4096;
        udft::TreeBuilder t(o);
        // All the data descriptors name this one block, so a chain of 1000 describes 1000 * 2048
        // bytes without needing the space.
        const uint32_t data = t.data(pattern(2048, 9));
        const uint32_t first = t.reserve(chain);
        for (uint32_t i = 0; i < chain; ++i) {
            Bytes d = t.ad(Ad::Short, 2048, data);
            // With a chain of 1000, AED 0 holds its data descriptor and a link to first + 1, while
            // AED 999 holds data alone and so ends the chain. A link spans 24 + 16 bytes: the
            // header and two short_ads of 8.
            if (i + 1 < chain) {
                const Bytes next = t.ad(Ad::Short, 24 + 16, first + i + 1, 3);
                d.insert(d.end(), next.begin(), next.end());
            }
            t.aed(d, -1, first + i);
        }
        udfb::EntryShape s;
        s.adType = 0;
        s.informationLength = uint64_t(chain) * 2048;
        s.descriptors = t.ad(Ad::Short, 24 + 16, first, 3);
        const uint32_t e = t.entry(s);
        t.root(t.directory({parentFid(0), fileFid("F", e)}));
        mountOrFail(t);
        expectOpen("/CDROM/F", chain > 1024 ? 15 : 0);
        udfs_umount_ex(vol);
    }
}

TEST_F(FileGuards, AnAllocationExtentDescriptorsLengthIsClampedToItsExtent)
{
    udft::TreeBuilder t(options());
    const Bytes data = pattern(2048, 3);
    const uint32_t first = t.data(data);
    // The AED claims 0x7FFFFFF0 bytes of descriptors but holds one short_ad of 8 bytes.
    const uint32_t aed = t.aed(t.ad(Ad::Short, 2048, first), 0x7FFFFFF0);
    udfb::EntryShape s;
    s.adType = 0;
    s.informationLength = data.size();
    // The continuing extent is 2048 bytes, so past the 24-byte header at most 2024 bytes can be
    // descriptors, whatever the AED claims.
    s.descriptors = t.ad(Ad::Short, 2048, aed, 3);
    const uint32_t e = t.entry(s);
    t.root(t.directory({parentFid(0), fileFid("F", e)}));
    mountOrFail(t);
    Bytes got;
    ASSERT_EQ(slurp("/CDROM/F", got), 0u);
    EXPECT_EQ(got, data);
}

TEST_F(FileGuards, AContinuationThatIsNoAllocationExtentDescriptorGives16)
{
    // An extent shorter than the 24-byte header, and a block holding a File
    // Entry where the AED should be.
    for (uint32_t length : {20u, 2048u}) {
        udft::TreeBuilder t(options());
        const uint32_t other = t.file(pattern(8));
        udfb::EntryShape s;
        s.adType = 0;
        s.informationLength = 100;
        // Both lengths point at the same File Entry: 20 is too short to hold the header, and 2048
        // is long enough but shows the wrong kind of descriptor.
        s.descriptors = t.ad(Ad::Short, length, other, 3);
        const uint32_t e = t.entry(s);
        t.root(t.directory({parentFid(0), fileFid("F", e)}));
        mountOrFail(t);
        expectOpen("/CDROM/F", 16);
        udfs_umount_ex(vol);
    }
}

} // namespace
