// ISO 9660 directories: the entry records of cdfs_dread (., .., versions,
// multi-extent sizes, dates, extended attribute records), positioning, wide
// names and the narrow fallback, and the handle checks.
#include <cstring>

#include "iso_fixture.h"

namespace {

// Fixture for listing, positioning and handle tests. Each test mounts its own image, and most of
// them use the one from tree(), whose entries they address by index.
class Dirs : public IsoFixture {
protected:
    // The order of the calls below fixes the indices the tests use: 0 and 1 are "." and "..", then
    // 2 README.TXT, 3 NOVER, 4 A, 5 TWO.BIN, 6 AFTER, 7 OWNED, 8 XAR, 9 HIDDEN and 10 SUB.
    // Inserting an entry anywhere but at the end of DIR shifts the ones after it and breaks those
    // tests.
    static isob::IsoBuilder tree(uint16_t blockSize = 2048, bool joliet = true)
    {
        isob::IsoBuilder b;
        b.blockSize = blockSize;
        if (joliet)
            b.withJoliet();
        isob::Node &dir = b.root.addDir("DIR");
        dir.addFile("README.TXT;1", "read me");
        dir.addFile("NOVER", "plain");
        dir.addFile("A;12", "twelve");
        isob::Node &two = dir.addFile("TWO.BIN;1", isob::patternBytes(2148));
        // The extents must add up to the data length: 2048 + 100 = 2148. AFTER follows so that a
        // listing which miscounts the second extent's record shows up in the next entry.
        two.extents = {2048, 100};
        dir.addFile("AFTER;1", "after");
        isob::Node &owned = dir.addFile("OWNED;1", "owned");
        // Owner 1000, group 50 and permissions 0x1234 are values the defaults (0, 0, 0xAAAA)
        // cannot be mistaken for.
        owned.xar = isob::Xar{1000, 50, 0x1234, 1};
        owned.flags = 0x10;
        // Carries an attribute record but no 0x10 flag, so its 7, 8 and 9 must not appear in the
        // listing.
        isob::Node &unprotected = dir.addFile("XAR;1", "xar, no protection flag");
        unprotected.xar = isob::Xar{7, 8, 9, 1};
        dir.addFile("HIDDEN;1", "h").flags = 0x01;
        dir.addDir("SUB");
        b.root.addFile("TOP;1", "top");
        return b;
    }
    // Seeks and then reads, so the handle is left at index + 1. A failed read is reported but does
    // not stop the test, and the record is returned regardless.
    static tagCDFS_DIR_ENTRY_INFO entry(tagCDFS_DIR *d, unsigned long index)
    {
        tagCDFS_DIR_ENTRY_INFO e;
        cdfs_dseek(d, index);
        EXPECT_EQ(cdfs_dread(d, &e), 0u) << index;
        return e;
    }
};

TEST_F(Dirs, EnumerationGivesDotDotDotThenTheEntriesWithVersionsSplitOff)
{
    ASSERT_EQ(mount(tree()), 0u);
    EXPECT_EQ(names("/CDROM/DIR"), (std::vector<std::string>{".", "..", "README.TXT", "NOVER", "A", "TWO.BIN",
                                                             "AFTER", "OWNED", "XAR", "HIDDEN", "SUB"}));
    tagCDFS_DIR *d = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM/DIR", &d), 0u);
    std::vector<tagCDFS_DIR_ENTRY_INFO> e;
    ASSERT_EQ(list(d, &e), 0u);
    ASSERT_EQ(e.size(), 11u);
    // The three directories of the listing: ".", ".." and SUB.
    for (int i : {0, 1, 10}) {
        EXPECT_EQ(e[i].bAttributes, 0x02) << i;
        EXPECT_EQ(e[i].dwSize, 0u) << i;
        EXPECT_EQ(e[i].wVersion, 0u) << i;
    }
    EXPECT_EQ(e[2].wVersion, 1u);
    // README.TXT is 10 characters, so abName[10] is where the ";" of the recorded name would
    // stand.
    EXPECT_EQ(e[2].dwNameLen, 10u);
    EXPECT_EQ(e[2].dwSize, 7u);
    EXPECT_EQ(e[2].abName[10], 0) << "the version suffix is cleared";
    EXPECT_EQ(e[3].wVersion, 0u);
    EXPECT_EQ(e[4].wVersion, 12u);
    EXPECT_EQ(e[5].dwSize, 2148u) << "two extents are one entry";
    EXPECT_EQ(e[6].dwSize, 5u);
    EXPECT_EQ(e[9].bAttributes, 0) << "the existence bit is not shown";
    for (const tagCDFS_DIR_ENTRY_INFO &x : e) {
        EXPECT_EQ(x.dwDirNameLen, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(x.abDirName), 3), "DIR");
        EXPECT_EQ(x.bWide, 0);
        EXPECT_EQ(x.wYear, 2000u);
        EXPECT_EQ(x.bMonth, 1u);
        EXPECT_EQ(x.bDay, 2u);
        EXPECT_EQ(x.bHour, 3u);
        EXPECT_EQ(x.bMinute, 4u);
        EXPECT_EQ(x.bSecond, 5u);
    }
    tagCDFS_DIR_ENTRY_INFO end;
    // The non-zero fill makes a cleared record distinguishable from one the call never touched.
    std::memset(&end, 0x55, sizeof end);
    EXPECT_EQ(cdfs_dread(d, &end), unsigned(DFS_NO_MORE_ENTRIES));
    EXPECT_EQ(end.dwNameLen, 0u) << "the record is cleared";
    cdfs_dclose(d);
}

TEST_F(Dirs, OwnerGroupAndPermissionsComeFromAProtectedEntrysAttributeRecord)
{
    isob::IsoImage img = tree().build();
    ASSERT_EQ(mount(img), 0u);
    tagCDFS_DIR *d = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM/DIR", &d), 0u);
    const tagCDFS_DIR_ENTRY_INFO plain = entry(d, 2);
    EXPECT_EQ(plain.wOwner, 0u);
    EXPECT_EQ(plain.wGroup, 0u);
    EXPECT_EQ(plain.wPermissions, 0xAAAAu);
    // With the log emptied here, its last command belongs to the read of entry 7, which has to
    // fetch the attribute record from the block just before the file's data.
    drive.clearLog();
    const tagCDFS_DIR_ENTRY_INFO owned = entry(d, 7);
    EXPECT_EQ(owned.wOwner, 1000u);
    EXPECT_EQ(owned.wGroup, 50u);
    EXPECT_EQ(owned.wPermissions, 0x1234u);
    EXPECT_EQ(owned.bAttributes, 0x10);
    EXPECT_EQ(commandLog().back(), read10(img.fileBlock.at("/DIR/OWNED;1") - 1, 1)) << "the record's first block";
    // The attribute record exists, but without the protection flag the entry gets the same
    // defaults as a plain file.
    const tagCDFS_DIR_ENTRY_INFO unprotected = entry(d, 8);
    EXPECT_EQ(unprotected.wOwner, 0u);
    EXPECT_EQ(unprotected.wPermissions, 0xAAAAu);
    cdfs_dclose(d);
    // Opening the file skips its extended attribute record.
    std::vector<uint8_t> data;
    ASSERT_EQ(readFile("/CDROM/DIR/OWNED", &data), 0u);
    EXPECT_EQ(std::string(data.begin(), data.end()), "owned");
}

TEST_F(Dirs, HandleNamesTheDirectoryAndSeekRestartsOrEnds)
{
    isob::IsoImage img = tree().build();
    ASSERT_EQ(mount(img), 0u);
    tagCDFS_DIR *d = nullptr;
    // The trailing slash is accepted and does not become part of the name, which stays 3 bytes
    // long.
    ASSERT_EQ(cdfs_dopen("/CDROM/DIR/", &d), 0u);
    EXPECT_EQ(d->bType, 0x2F);
    EXPECT_EQ(d->bFlags, 0x02);
    ASSERT_EQ(d->bNameLen, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d->pName), 3), "DIR");
    EXPECT_EQ(d->dwSize, img.dirSize.at("/DIR"));
    EXPECT_EQ(d->dwExtentCount, 1u);
    EXPECT_EQ(d->pExtents[0].dwLocation, img.dirBlock.at("/DIR"));
    EXPECT_EQ(name(entry(d, 3)), "NOVER");
    EXPECT_EQ(d->dwPos, 4u);
    // Going back to index 0 after reading index 3 must give the first entry again.
    EXPECT_EQ(name(entry(d, 0)), ".");
    tagCDFS_DIR_ENTRY_INFO e;
    // A seek far past the end succeeds; only the read that follows reports that there are no more
    // entries.
    ASSERT_EQ(cdfs_dseek(d, 1000000), 0u);
    EXPECT_EQ(cdfs_dread(d, &e), unsigned(DFS_NO_MORE_ENTRIES));
    cdfs_dclose(d);

    // The root has no name of its own, so the handle's name is null with length 0, while its
    // entries give "/CDROM" as their directory name.
    for (const char *root : {"/CDROM", "/CDROM/"}) {
        ASSERT_EQ(cdfs_dopen(root, &d), 0u);
        EXPECT_EQ(d->bNameLen, 0);
        EXPECT_EQ(d->pName, nullptr);
        e = entry(d, 2);
        EXPECT_EQ(name(e), "DIR");
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.abDirName), e.dwDirNameLen), "/CDROM");
        cdfs_dclose(d);
    }
}

TEST_F(Dirs, DirectorySpanningManyBlocksIsListedInOrderAtEveryBlockSize)
{
    for (uint16_t bs : {512, 1024, 2048}) {
        isob::IsoBuilder b;
        b.blockSize = bs;
        isob::Node &big = b.root.addDir("BIG");
        std::vector<std::string> expected{".", ".."};
        for (int i = 0; i < 150; ++i) {
            // Zero to 19 added letters vary the record lengths, so records meet the block ends at
            // different offsets. Since a record may not cross a block, the listing has to step
            // over differing gaps without losing an entry.
            const std::string n = "FILE" + std::to_string(i) + std::string(size_t(i % 20), 'X');
            big.addFile(n + ";1", n);
            expected.push_back(n);
        }
        isob::IsoImage img = b.build();
        ASSERT_GE(img.dirSize.at("/BIG"), 4u * bs);
        ASSERT_EQ(mount(img), 0u);
        EXPECT_EQ(names("/CDROM/BIG"), expected) << bs;
        std::vector<uint8_t> data;
        // The last file lies in the directory's final part: 149 % 20 = 9, hence nine X. Opening it
        // shows that path lookup crosses the blocks too, not just enumeration.
        ASSERT_EQ(readFile("/CDROM/BIG/FILE149XXXXXXXXX", &data), 0u) << bs;
        cdfs_umount();
    }
}

TEST_F(Dirs, WideEnumerationGivesJolietNamesInUcs2)
{
    isob::IsoBuilder b = tree();
    // children[0] is DIR, the first node tree() adds to the root. The new file goes last, at index
    // 11, and has a Joliet name unrelated to its primary one.
    b.root.children[0].addFile("CHINESE;1", "zh").joliet = u"\u4E2D\u6587;1";
    ASSERT_EQ(mount(b), 0u);
    tagCDFS_DIR *d = nullptr;
    ASSERT_EQ(cdfs_dopenW(W("/CDROM/DIR").data(), &d), 0u);
    EXPECT_EQ(d->bWide, 1);
    // Name lengths count bytes, not characters: three UCS-2 characters make 6.
    EXPECT_EQ(d->bNameLen, 6);
    std::vector<tagCDFS_DIR_ENTRY_INFO> e;
    ASSERT_EQ(list(d, &e), 0u);
    ASSERT_EQ(e.size(), 12u);
    auto bytesOf = [](const tagCDFS_DIR_ENTRY_INFO &x) {
        return std::vector<uint8_t>(x.abName, x.abName + x.dwNameLen);
    };
    // UCS-2 names are big-endian, so the zero byte comes before the dot.
    EXPECT_EQ(bytesOf(e[0]), (std::vector<uint8_t>{0, '.'}));
    EXPECT_EQ(bytesOf(e[1]), (std::vector<uint8_t>{0, '.', 0, '.'}));
    EXPECT_EQ(bytesOf(e[2]), isob::ucs2("README.TXT"));
    EXPECT_EQ(e[2].wVersion, 1u);
    EXPECT_EQ(e[4].wVersion, 12u);
    EXPECT_EQ(bytesOf(e[11]), isob::ucs2(u"\u4E2D\u6587"));
    for (const tagCDFS_DIR_ENTRY_INFO &x : e) {
        EXPECT_EQ(x.dwNameLen % 2, 0u);
        EXPECT_EQ(x.bWide, 1);
        EXPECT_EQ(std::vector<uint8_t>(x.abDirName, x.abDirName + x.dwDirNameLen), isob::ucs2("DIR"));
    }
    cdfs_dclose(d);
    ASSERT_EQ(cdfs_dopenW(W("/CDROM").data(), &d), 0u);
    const tagCDFS_DIR_ENTRY_INFO root = entry(d, 0);
    EXPECT_EQ(std::vector<uint8_t>(root.abDirName, root.abDirName + root.dwDirNameLen), isob::ucs2("/CDROM"));
    cdfs_dclose(d);
    EXPECT_EQ(cdfs_dopenW(W("/CDROM/NODIR").data(), &d), unsigned(DFS_WIDE_NOT_FOUND));
}

TEST_F(Dirs, WithoutJolietWideOpensFallBackToThePrimaryTree)
{
    ASSERT_EQ(mount(tree(2048, false)), 0u);
    tagCDFS_DIR *d = nullptr;
    ASSERT_EQ(cdfs_dopenW(W("/CDROM/DIR").data(), &d), 0u);
    // The handle reports narrow although it was opened through the wide call, and its names are
    // then single-byte.
    EXPECT_EQ(d->bWide, 0);
    EXPECT_EQ(name(entry(d, 2)), "README.TXT");
    cdfs_dclose(d);
    // A character with no narrow form gives the wide status, whereas the plain missing name below
    // gives the ordinary one.
    EXPECT_EQ(cdfs_dopenW(W(u"/CDROM/\u4E2D").data(), &d), unsigned(DFS_WIDE_NOT_FOUND));
    // "/CDROM/" is 7 characters, so 248 more make 255, the longest path still looked up; one more
    // is refused for its length.
    const std::string path255 = "/CDROM/" + std::string(248, 'D');
    EXPECT_EQ(cdfs_dopenW(W(path255).data(), &d), unsigned(DFS_NOT_FOUND));
    EXPECT_EQ(cdfs_dopenW(W(path255 + "D").data(), &d), unsigned(DFS_PATH_TOO_LONG));
    EXPECT_EQ(d, nullptr);
}

TEST_F(Dirs, OpensAndHandleOperationsRefuseBadArguments)
{
    ASSERT_EQ(mount(tree()), 0u);
    // Starts as a non-null value that must never be dereferenced, so the null check proves that a
    // failed open clears the output.
    tagCDFS_DIR *d = reinterpret_cast<tagCDFS_DIR *>(1);
    EXPECT_EQ(cdfs_dopen("", &d), unsigned(DFS_BAD_PATH));
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(cdfs_dopen("/CDROM/NOPE", &d), unsigned(DFS_NOT_FOUND));
    EXPECT_EQ(cdfs_dopen("/CDROM/DIR;1", &d), unsigned(DFS_BAD_PATH));
    // The mount name has to be followed by a slash or the end of the path; sharing its first
    // letters is not enough.
    EXPECT_EQ(cdfs_dopen("/CDROMDIR", &d), unsigned(DFS_BAD_PATH));
    EXPECT_EQ(cdfs_dopen(nullptr, &d), unsigned(DFS_NOT_READY));
    EXPECT_EQ(cdfs_dopen("/CDROM", nullptr), unsigned(DFS_NOT_READY));
    EXPECT_EQ(cdfs_dopenW(W("").data(), &d), unsigned(DFS_BAD_PATH));

    tagCDFS_FILE *f = nullptr;
    ASSERT_EQ(cdfs_fopen("/CDROM/TOP", &f), 0u);
    // A real, open handle of the wrong kind: the directory calls must recognise it by its marker
    // and leave it intact, as cdfs_fclose still has to close it below.
    tagCDFS_DIR *notDir = reinterpret_cast<tagCDFS_DIR *>(f);
    tagCDFS_DIR_ENTRY_INFO e;
    std::memset(&e, 0x55, sizeof e);
    EXPECT_EQ(cdfs_dread(notDir, &e), unsigned(DFS_NOT_DIR_HANDLE));
    EXPECT_EQ(e.dwSize, 0u) << "cleared all the same";
    EXPECT_EQ(cdfs_dseek(notDir, 0), unsigned(DFS_NOT_DIR_HANDLE));
    EXPECT_EQ(cdfs_dclose(notDir), unsigned(DFS_NOT_DIR_HANDLE));
    EXPECT_EQ(cdfs_dread(nullptr, &e), unsigned(DFS_NOT_READY));
    EXPECT_EQ(cdfs_dseek(nullptr, 0), unsigned(DFS_NOT_READY));
    EXPECT_EQ(cdfs_dclose(nullptr), unsigned(DFS_NOT_READY));
    cdfs_fclose(f);

    tagCDFS_DIR *open = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM", &open), 0u);
    EXPECT_EQ(cdfs_dread(open, nullptr), unsigned(DFS_NOT_READY));
    // The directory handle stays open across the unmount on purpose. Reads through it are refused
    // while nothing is mounted, yet it can still be closed after the next mount.
    cdfs_umount();
    EXPECT_EQ(cdfs_dread(open, &e), unsigned(DFS_NOT_READY)) << "nothing mounted";
    EXPECT_EQ(cdfs_dopen("/CDROM", &d), unsigned(DFS_NOT_READY));
    ASSERT_EQ(mount(tree()), 0u);
    EXPECT_EQ(cdfs_dclose(open), 0u);
}

} // namespace
