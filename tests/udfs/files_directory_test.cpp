// Directories: opening by path, the entry records DirRead delivers, entries
// across extents, positioning, and the refusals of each method.
#include "udfs/files_fixture.h"

namespace {

using udft::Ad;
using udft::dirFid;
using udft::fileFid;
using udft::parentFid;

// The tests build a small UDF tree, mount it and walk its directories through the _ex calls,
// either with the list helper or with an open handle. A handle keeps a position: each successful
// read moves it one entry on, a seek sets it by entry index, and status 1 marks the end. Some
// tests view or change the record behind the handle to check how that position is stored. Handles
// have to be closed with the call that matches their kind.
class Directories : public UdfFiles {
protected:
    // Root: "..", A.DAT (3000 bytes), SUB/ (".." and "Łódź" in compression 16),
    // a deleted entry with a zero ICB, then Z.
    void buildTree()
    {
        // The tree is built from the leaves up, because a directory entry needs the number
        // returned for its target, and the root can be set only once everything it names exists.
        udft::TreeBuilder t(options());
        const uint32_t a = t.file(pattern(3000, 1));
        const uint32_t z = t.file(pattern(5, 2));
        // Points to the same file entry as A.DAT, so both names must report 3000 bytes. The empty
        // name is replaced by one in 16-bit form, which the letters outside Latin-1 require.
        udft::Fid lodz = fileFid("", a);
        lodz.name = udft::name16(u"\u0141\u00f3d\u017a");
        lodz.version = 3;
        sub = t.directory({parentFid(0), lodz});
        udft::Fid gone = fileFid("GONE", 0);
        gone.characteristics = 4;
        gone.zeroIcb = true;
        t.root(t.directory({parentFid(0), fileFid("A.DAT", a), dirFid("SUB", sub), gone, fileFid("Z", z)}));
        mountOrFail(t);
    }
    uint32_t sub = 0;
};

TEST_F(Directories, TheRootListsEveryFidWithItsAttributes)
{
    buildTree();
    const auto entries = list("/CDROM");
    // All five recorded entries are delivered: the deletion mark does not hide GONE, and its
    // failing file entry does not stop the listing before Z.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, u"..");
    EXPECT_TRUE(entries[0].directory);
    EXPECT_EQ(entries[1].name, u"A.DAT");
    EXPECT_EQ(entries[1].size, 3000u);
    EXPECT_EQ(entries[2].name, u"SUB");
    EXPECT_TRUE(entries[2].directory);
    EXPECT_EQ(entries[2].size, 0u) << "a directory reports size 0";
    EXPECT_EQ(entries[3].name, u"GONE");
    EXPECT_EQ(entries[3].status, 18u) << "the deleted entry's ICB names no file entry";
    for (const auto &e : entries)
        EXPECT_TRUE(e.dirName.empty()) << "the root has no name";
}

TEST_F(Directories, ADirectoryNamesItselfInEveryEntryAndReadsCompressedUnicode)
{
    buildTree();
    // A trailing slash must neither change the listing nor the directory name reported with each
    // entry.
    for (const char *path : {"/CDROM/SUB", "/CDROM/SUB/"}) {
        const auto entries = list(path);
        ASSERT_EQ(entries.size(), 2u) << path;
        EXPECT_EQ(entries[1].name, u"\u0141\u00f3d\u017a");
        EXPECT_EQ(entries[1].dirName, u"SUB");
        EXPECT_EQ(entries[1].size, 3000u);
    }
    unsigned long h = 0;
    ASSERT_EQ(openDir("/CDROM/SUB", h), 0u);
    tagUDFS_DIR_ENTRY_INFO info;
    // Entries count from 0 and the parent entry is 0, so index 1 goes straight to the file.
    ASSERT_EQ(udfs_dseek_ex(vol, h, 1), 0u);
    ASSERT_EQ(udfs_dread_ex(vol, h, &info), 0u);
    EXPECT_EQ(info.wFileVersion, 3u);
    // Lengths are in bytes at two per character: the four letters of the name make 8, and SUB
    // makes 6.
    EXPECT_EQ(info.dwNameLen, 8u);
    EXPECT_EQ(info.dwDirNameLen, 6u);
    EXPECT_EQ(udfs_dclose_ex(vol, h), 0u);
}

TEST_F(Directories, PathsOpenTheRootOrRefuseFilesAndMissingNames)
{
    buildTree();
    // Status 11 means the path does not begin with /CDROM, which is compared with regard to case.
    // Status 6 covers what fails below it: a missing name, a file where a directory is wanted, or
    // the empty name between two slashes.
    const struct {
        const char *path;
        unsigned long status;
    } cases[] = {{"/CDROM", 0}, {"/CDROM/", 0}, {"/CDROM/SUB/", 0}, {"/CDROM/A.DAT", 6}, {"/CDROM/NO", 6},
                 {"/CDRO", 11}, {"/cdrom/SUB", 11}, {"/CDROM//SUB", 6}};
    for (const auto &c : cases) {
        // Starts non-zero so that a refused open has to clear it. A value left at 5 would reach
        // the close below and be taken for a handle.
        unsigned long h = 5;
        EXPECT_EQ(openDir(c.path, h), c.status) << c.path;
        if (h) {
            EXPECT_EQ(udfs_dclose_ex(vol, h), 0u);
        }
    }
    // Back to the count taken after mounting, so neither the refused opens nor the closed handles
    // keep any memory.
    EXPECT_EQ(heap.liveBlocks(), mountedBlocks);
}

TEST_F(Directories, ADirectoryHoldingOnlyItsParentListsOneEntry)
{
    udft::TreeBuilder t(options());
    const uint32_t empty = t.directory({parentFid(0)});
    t.root(t.directory({parentFid(0), dirFid("E", empty)}));
    mountOrFail(t);
    unsigned long h = 0;
    ASSERT_EQ(openDir("/CDROM/E", h), 0u);
    tagUDFS_DIR_ENTRY_INFO info;
    ASSERT_EQ(udfs_dread_ex(vol, h, &info), 0u);
    EXPECT_EQ(info.dwNameLen, 4u);
    EXPECT_EQ(udft::wideText(info.abName, 2), u"..");
    // The directory flag is delivered as 2, so code using it should test for non-zero and not
    // compare with 1.
    EXPECT_EQ(info.bDirectory, 2);
    EXPECT_EQ(info.dwDirNameLen, 0u) << "the parent entry carries no directory name";
    // Times, permissions and size stay zero for the parent entry, unlike the entries that name a
    // file.
    EXPECT_EQ(info.wModYear, 0u);
    EXPECT_EQ(info.dwPermissions, 0u);
    EXPECT_EQ(info.qwSize, 0u);
    EXPECT_EQ(udfs_dread_ex(vol, h, &info), 1u);
    EXPECT_EQ(udfs_dclose_ex(vol, h), 0u);
}

TEST_F(Directories, AnUnsupportedNameStopsDirReadButNotDirSetPosition)
{
    udft::TreeBuilder t(options());
    const uint32_t a = t.file(pattern(4));
    udft::Fid odd = fileFid("", a);
    // The first byte of a recorded name tells how it is compressed. 254 is neither 8 nor 16, so
    // the name cannot be read, although the entry around it is well formed.
    odd.name = {254, 'Q'};
    t.root(t.directory({parentFid(0), odd, fileFid("NEXT", a)}));
    mountOrFail(t);
    unsigned long h = 0;
    ASSERT_EQ(openDir("/CDROM", h), 0u);
    tagUDFS_DIR_ENTRY_INFO info;
    ASSERT_EQ(udfs_dread_ex(vol, h, &info), 0u);
    // Repeating the read shows that a failure does not advance: a caller that just reads on would
    // get 18 forever and has to seek past the entry.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(udfs_dread_ex(vol, h, &info), 18u) << "the position stays on the entry";
        EXPECT_EQ(info.dwNameLen, 0u);
        EXPECT_EQ(info.wFileVersion, 0u) << "the record is zero-filled";
    }
    // Seeking steps over the entry without converting its name, so index 2 is reachable even
    // though reading index 1 fails.
    ASSERT_EQ(udfs_dseek_ex(vol, h, 2), 0u);
    ASSERT_EQ(udfs_dread_ex(vol, h, &info), 0u);
    EXPECT_EQ(udft::wideText(info.abName, info.dwNameLen / 2), u"NEXT");
    EXPECT_EQ(udfs_dclose_ex(vol, h), 0u);
}

// Directory data in extents of `extent` bytes, so that headers and names of
// some FIDs straddle two extents; embedded directories too.
class DirectoryLayouts : public Directories, public ::testing::WithParamInterface<int> {};

TEST_P(DirectoryLayouts, EntriesAreDeliveredWholeAndPositionsRestart)
{
    udft::TreeBuilder t(options());
    const uint32_t a = t.file(pattern(9));
    std::vector<udft::Fid> fids{parentFid(0)};
    std::vector<std::u16string> names{u".."};
    // An entry such as ENTRY_NUMBER_0 takes 38 + 15 = 53 bytes, padded to 56, which is seven
    // extents of 8 bytes with a 16-byte descriptor each. Twelve entries keep that list, or an
    // embedded directory, within one block. Seventy take at least 3920 bytes, enough to need a
    // second extent of 2048.
    const int count = GetParam() == 0 || GetParam() <= 8 ? 12 : 70;
    for (int i = 0; i < count; ++i) {
        // Multiplying by 7 gives numbers of one to three digits, so entry lengths vary and the
        // extent borders fall at different places within them.
        const std::string n = "ENTRY_NUMBER_" + std::to_string(i * 7);
        udft::Fid f = fileFid(n, a);
        // Implementation use lies between the header and the name, so every third entry has its
        // name 32 bytes further on. A reader assuming a fixed name offset would fail here.
        if (i % 3 == 0)
            f.implementationUse = Bytes(32, 0x55);
        fids.push_back(f);
        names.emplace_back(n.begin(), n.end());
    }
    if (GetParam() == 0) {
        t.root(t.directory(fids, true));
    } else {
        // Each extent begins a block of its own.
        const Bytes d = t.fids(fids, 0);
        udfb::EntryShape s;
        // File type 4 marks a directory, and descriptor type 1 has to agree with the long
        // descriptors appended below, or they would be parsed with the wrong size.
        s.fileType = 4;
        s.adType = 1;
        s.informationLength = d.size();
        // Cuts the data into pieces of the parameter's size with a shorter last one: 250 bytes at
        // 100 would give 100, 100 and 50. The lengths add up to the information length set above.
        for (size_t at = 0; at < d.size(); at += size_t(GetParam())) {
            const Bytes chunk(d.begin() + at, d.begin() + std::min(d.size(), at + size_t(GetParam())));
            const Bytes ad = t.ad(Ad::Long, uint32_t(chunk.size()), t.data(chunk));
            s.descriptors.insert(s.descriptors.end(), ad.begin(), ad.end());
        }
        t.root(t.entry(s));
    }
    mountOrFail(t);
    const auto entries = list("/CDROM");
    ASSERT_EQ(entries.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(entries[i].name, names[i]) << i;

    unsigned long h = 0;
    ASSERT_EQ(openDir("/CDROM", h), 0u);
    tagUDFS_DIR_ENTRY_INFO info;
    ASSERT_EQ(udfs_dseek_ex(vol, h, 5), 0u);
    ASSERT_EQ(udfs_dseek_ex(vol, h, 5), 0u) << "the current index changes nothing";
    ASSERT_EQ(udfs_dread_ex(vol, h, &info), 0u);
    EXPECT_EQ(udft::wideText(info.abName, info.dwNameLen / 2), names[5]);
    ASSERT_EQ(udfs_dseek_ex(vol, h, 0), 0u);
    ASSERT_EQ(udfs_dread_ex(vol, h, &info), 0u);
    EXPECT_EQ(udft::wideText(info.abName, info.dwNameLen / 2), u"..");
    // An index past the last entry returns 1 and leaves the position at the end, not where it was
    // before.
    EXPECT_EQ(udfs_dseek_ex(vol, h, 100000), 1u);
    EXPECT_EQ(udfs_dread_ex(vol, h, &info), 1u) << "the position is left at the end";
    // Goes backwards from the end, so the entries have to be walked again from the first one to
    // find the last.
    ASSERT_EQ(udfs_dseek_ex(vol, h, unsigned(names.size()) - 1), 0u);
    ASSERT_EQ(udfs_dread_ex(vol, h, &info), 0u);
    EXPECT_EQ(udft::wideText(info.abName, info.dwNameLen / 2), names.back());
    EXPECT_EQ(udfs_dclose_ex(vol, h), 0u);
}

// Embedded; one extent; extents of 2048 and of 100 bytes (several FIDs cross
// each); extents of 8 bytes (a header or an implementation use crosses several).
INSTANTIATE_TEST_SUITE_P(Layouts, DirectoryLayouts, ::testing::Values(0, 1 << 20, 2048, 100, 8));

TEST_F(Directories, RecordsWithoutDescriptorsAndFileHandlesAreRefused)
{
    udft::TreeBuilder t(options());
    const uint32_t a = t.file(pattern(4));
    udfb::EntryShape s;
    s.fileType = 4;
    // The recorded descriptor forms are numbered 0 to 3, so 6 yields a directory without any. It
    // can still be opened and closed, but reading and seeking return 4.
    s.adType = 6;
    const uint32_t odd = t.entry(s);
    t.root(t.directory({parentFid(0), dirFid("ODD", odd), fileFid("A", a)}));
    mountOrFail(t);
    unsigned long h = 0, f = 0;
    ASSERT_EQ(openDir("/CDROM/ODD", h), 0u);
    ASSERT_EQ(open("/CDROM/A", f), 0u);
    tagUDFS_DIR_ENTRY_INFO info;
    // The same refusal is expected for a directory without descriptors, a file handle and a null
    // handle.
    for (unsigned long bad : {h, f, 0ul}) {
        EXPECT_EQ(udfs_dread_ex(vol, bad, &info), 4u);
        EXPECT_EQ(udfs_dseek_ex(vol, bad, 0), 4u);
    }
    // A refused close must leave the file handle intact, which the successful udfs_fclose_ex at
    // the end confirms.
    EXPECT_EQ(udfs_dclose_ex(vol, f), 4u);
    EXPECT_EQ(udfs_dclose_ex(vol, h), 0u);
    EXPECT_EQ(udfs_fclose_ex(vol, f), 0u);
}

TEST_F(Directories, APositionBeyondTheDescriptorsHeldEndsTheDirectory)
{
    buildTree();
    unsigned long h = 0;
    ASSERT_EQ(openDir("/CDROM", h), 0u);
    // The handle is the address of the library's own record, which lets the test place the
    // position where ordinary calls would not.
    auto *rec = reinterpret_cast<tagUDFS_DIR *>(h);
    tagUDFS_DIR_ENTRY_INFO info;
    ASSERT_EQ(udfs_dread_ex(vol, h, &info), 0u);
    // Index 3 lies beyond the descriptors this directory holds. Reading and seeking forward must
    // then report the end and not use a descriptor that is not there.
    rec->dwADIndex = 3;
    EXPECT_EQ(udfs_dread_ex(vol, h, &info), 1u);
    EXPECT_EQ(udfs_dseek_ex(vol, h, rec->qwIndex + 1), 1u);
    // Seeking to 0 rebuilds the position from the start and does not depend on the altered index,
    // so the handle becomes usable again.
    EXPECT_EQ(udfs_dseek_ex(vol, h, 0), 0u) << "starting again from the first entry";
    EXPECT_EQ(udfs_dread_ex(vol, h, &info), 0u);
    EXPECT_EQ(udfs_dclose_ex(vol, h), 0u);
}

// The directory's data ends inside its one recorded extent (the extent is a
// whole block, the data shorter): a position moved to the end of the data
// is kept as the end of that extent, index 1 offset 0, so a read resumed
// from the record finds nothing left.
TEST_F(Directories, APositionAtTheEndOfTheDataLeavesTheExtentItEndsIn)
{
    udft::TreeBuilder t(options());
    const uint32_t a = t.file(pattern(9));
    const std::vector<udft::Fid> fids{parentFid(0), fileFid("A", a), fileFid("B", a)};
    const Bytes d = t.fids(fids, 0);
    Bytes block = d;
    block.resize(2048, 0);
    udfb::EntryShape s;
    s.fileType = 4;
    s.adType = 1;
    // The information length is that of the entries alone, while the descriptor below covers the
    // full 2048-byte block. The zero padding must not be read as further entries.
    s.informationLength = d.size();
    s.descriptors = t.ad(Ad::Long, uint32_t(block.size()), t.data(block));
    t.root(t.entry(s));
    mountOrFail(t);
    unsigned long h = 0;
    ASSERT_EQ(openDir("/CDROM", h), 0u);
    const auto *rec = reinterpret_cast<const tagUDFS_DIR *>(h);
    tagUDFS_DIR_ENTRY_INFO info;
    ASSERT_EQ(udfs_dseek_ex(vol, h, 2), 0u);
    ASSERT_EQ(udfs_dread_ex(vol, h, &info), 0u);
    EXPECT_EQ(udft::wideText(info.abName, info.dwNameLen / 2), u"B");
    EXPECT_EQ(rec->qwRemain, 0u);
    // Three entries make index 3 the position just after B, where the last read already left the
    // handle. This counts as valid and returns 0, unlike an index far beyond the end.
    EXPECT_EQ(udfs_dseek_ex(vol, h, 3), 0u);
    // The end is stored as the start of the following extent, not as an offset inside extent 0. A
    // resumed read then finds no descriptor and stops, and does not enter the padding.
    EXPECT_EQ(rec->dwADIndex, 1u);
    EXPECT_EQ(rec->dwOffset, 0u);
    EXPECT_EQ(rec->qwRemain, 0u);
    EXPECT_EQ(udfs_dread_ex(vol, h, &info), 1u);
    EXPECT_EQ(udfs_dclose_ex(vol, h), 0u);
}

} // namespace
