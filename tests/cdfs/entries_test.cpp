// Directory entries with their place (discfs_cdfs_dread) and files opened by
// entry (discfs_cdfs_fopen_entry): every read gives cdfs_dread's status and
// record, every entry names its own first directory record, and the open by
// entry gives the handle the open by path gives for the same record, reading
// only the blocks that hold the entry's records.
#include <cstring>
#include <set>

#include <discfs/entries.h>

#include "iso_fixture.h"

namespace {

// The first size that no longer fits in 32 bits. From here on a listing's dwSize is expected to
// read 0xFFFFFFFF, while the entry's qwSize keeps the real value.
constexpr uint64_t k4GiB = 0x100000000ull;

// The tests share one directory tree and two ways of using it: compareDirectory walks a whole
// directory and checks each entry against the published calls, while entryNamed fetches a single
// entry and leaves its directory handle open for the open by entry.
class Entries : public IsoFixture {
protected:
    // Directories of several blocks holding a multi-extent file, an
    // interleaved file, protected files with extended attribute records,
    // versions of one name, a name recorded twice, and a subdirectory.
    static isob::IsoBuilder tree(uint16_t blockSize)
    {
        isob::IsoBuilder b;
        b.blockSize = blockSize;
        b.withJoliet();
        // A directory and a file share this name. compareDirectory leaves directories out of its
        // set of matched names, so the file DATA is still compared with an open by path.
        b.root.addDir("DATA");
        b.root.addFile("DATA", "the file DATA");
        isob::Node &dir = b.root.addDir("DIR");
        // Each of these records takes 33 + 11 = 44 bytes, so 60 of them need 2640 bytes and the
        // directory cannot fit in one 2048-byte block.
        for (int i = 0; i < 60; ++i)
            dir.addFile("FILLER" + std::to_string(100 + i) + ";1", "x");
        addRunInterleavedAndOwned(dir);
        isob::Node &xinter = dir.addFile("XINTER.BIN;1", isob::patternBytes(3 * 2048 + 7, 3));
        // Interleaving and an extended attribute record are put on the same file, so that an open
        // has to carry over both kinds of field from one record.
        xinter.unitSize = 2;
        xinter.gap = 3;
        xinter.xar = isob::Xar{1, 2, 3, 2};
        // Listings drop the version number, so both files show up as VER.TXT and a path reaches
        // only the one recorded first.
        dir.addFile("VER.TXT;2", "second version");
        dir.addFile("VER.TXT;1", "first version");
        dir.addFile("DUP.TXT;1", "recorded first");
        dir.addFile("DUP.TXT;1", "recorded again");
        dir.addFile("EMPTY.TXT;1", std::vector<uint8_t>{});
        for (int i = 0; i < 60; ++i)
            dir.addFile("FILLER" + std::to_string(300 + i) + ".TXT;1", "y");
        dir.addDir("SUB");
        return b;
    }

    // Closes the directory when the scope ends, also when a failed ASSERT returns early. It must
    // not be copied, since both copies would close the same handle, and code that closes d by hand
    // has to set it to null afterwards.
    struct Handle {
        tagCDFS_DIR *d = nullptr;
        ~Handle() { cdfs_dclose(d); }
    };
    unsigned long open(const std::string &path, bool wide, Handle *h)
    {
        return wide ? cdfs_dopenW(W(path).data(), &h->d) : cdfs_dopen(path.c_str(), &h->d);
    }
    // The entry's name as a path component (Joliet units back to 16-bit characters).
    static std::u16string component(const tagCDFS_DIR_ENTRY_INFO &e)
    {
        std::u16string s;
        if (!e.bWide)
            return std::u16string(e.abName, e.abName + e.dwNameLen);
        // Name length counts bytes, and each unit has its high byte first: 0x00 0x4D becomes
        // 0x004D, the letter M. The bound i + 1 keeps the second byte of a pair inside the name.
        for (unsigned long i = 0; i + 1 < e.dwNameLen; i += 2)
            s.push_back(char16_t(e.abName[i] << 8 | e.abName[i + 1]));
        return s;
    }

    // Fields, name bytes and extents of two file handles.
    static std::string differences(const tagCDFS_FILE *a, const tagCDFS_FILE *b)
    {
        // Collects the groups of fields that differ, so an empty result means the handles match
        // and a failing test prints what went wrong.
        std::string d;
        if (a->bType != b->bType || a->bFlags != b->bFlags || a->bWide != b->bWide)
            d += " marker/flags/wide";
        // The lengths are compared first. Only when they are equal does memcmp run, so it never
        // reads past the shorter name; the extent lists below are guarded by their counts in the
        // same way.
        if (a->bNameLen != b->bNameLen || std::memcmp(a->pName, b->pName, a->bNameLen) != 0)
            d += " name";
        if (a->dwSize != b->dwSize || a->dwPos != b->dwPos)
            d += " size/position";
        if (a->dwExtentCount != b->dwExtentCount ||
            std::memcmp(a->pExtents, b->pExtents, a->dwExtentCount * sizeof(tagCDFS_EXTENT)) != 0)
            d += " extents";
        return d;
    }

    // The directory record at the entry's place, read from the image by the
    // test itself (ECMA-119 9.1: BP 3, 11, 26, 33 less one, least significant
    // byte first), as an extent record.
    static tagCDFS_EXTENT recordAt(isob::IsoImage &img, const tagDISCFS_CDFS_ENTRY &e)
    {
        // The entry's place is a block number plus a byte offset from the directory's start, which
        // may run past the first block. The product is widened to 64 bits before it is added up.
        const uint8_t *r = img.at(uint64_t(e.dwDirectory) * img.blockSize + e.dwOffset);
        tagCDFS_EXTENT x;
        // Callers compare the whole structure with memcmp, so bytes that no field below sets,
        // padding included, have to be zero.
        std::memset(&x, 0, sizeof x);
        x.dwXarLength = r[1];
        // Numbers in the record are stored in both byte orders, the least significant first.
        // Copying the first half straight into the field gives the right value only on a
        // little-endian host.
        std::memcpy(&x.dwLocation, r + 2, 4);
        std::memcpy(&x.dwDataLength, r + 10, 4);
        std::memcpy(x.abRecorded, r + 18, 7);
        x.bFlags = r[25];
        x.bUnitSize = r[26];
        x.bGapSize = r[27];
        std::memcpy(&x.wVolumeSeq, r + 28, 2);
        return x;
    }
    static std::string identifierAt(isob::IsoImage &img, const tagDISCFS_CDFS_ENTRY &e)
    {
        // Gives the identifier as recorded, version included, with its length taken from byte 32.
        // That is what tells VER.TXT;2 from VER.TXT;1, whose listed names are the same.
        const uint8_t *r = img.at(uint64_t(e.dwDirectory) * img.blockSize + e.dwOffset);
        return std::string(reinterpret_cast<const char *>(r + 33), r[32]);
    }

    // Reads `path` to its end through discfs_cdfs_dread on one handle and
    // cdfs_dread on another, and opens every file entry by entry and, where
    // the entry is the first record its name matches, by path.
    void compareDirectory(isob::IsoImage &img, const std::string &path, bool wide, const std::string &what)
    {
        // Each function gets a handle of its own, so that neither moves the other's position. A
        // failed ASSERT ends only this directory; the caller goes on with the next one.
        Handle ext, pub;
        ASSERT_EQ(open(path, wide, &ext), 0u) << what;
        ASSERT_EQ(open(path, wide, &pub), 0u) << what;
        std::set<std::u16string> matched; // names a path open finds at an earlier record
        for (unsigned long index = 0;; ++index) {
            const std::string at = what + " " + path + " #" + std::to_string(index);
            tagCDFS_DIR_ENTRY_INFO got, expected;
            tagDISCFS_CDFS_ENTRY e;
            // Filled with a pattern so that the check for a cleared entry at the end of the
            // directory shows that the call wrote the zeros.
            std::memset(&e, 0x55, sizeof e);
            const unsigned long status = discfs_cdfs_dread(ext.d, &got, &e);
            ASSERT_EQ(status, cdfs_dread(pub.d, &expected)) << at;
            // Neither structure is initialised here and they are compared at every status, so both
            // calls must fill in every byte, even when they report the end of the directory.
            ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << at;
            ASSERT_EQ(ext.d->dwPos, pub.d->dwPos) << at;
            // The end of the directory is the only status accepted here besides success; any other
            // one fails the test and also ends the walk.
            if (status != 0) {
                const tagDISCFS_CDFS_ENTRY zero{};
                EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0) << at << ": cleared";
                EXPECT_EQ(status, unsigned(DFS_NO_MORE_ENTRIES)) << at;
                return;
            }
            // Extended attribute blocks come before the data of an extent, so the directory's
            // first record lies dwXarLength blocks after its location.
            const tagCDFS_EXTENT &dot = ext.d->pExtents[0];
            EXPECT_EQ(e.dwDirectory, dot.dwLocation + dot.dwXarLength) << at;
            // The index counts entries and not records: a file recorded in four extents takes one
            // index, and the next entry has the number after it.
            EXPECT_EQ(e.dwIndex, index) << at;
            EXPECT_LT(e.dwOffset, ext.d->dwSize) << at;
            const tagCDFS_EXTENT rec = recordAt(img, e);
            EXPECT_EQ(std::memcmp(&rec, &e.first, sizeof rec), 0) << at << ": the record at the place";
            // The 32-bit size of the listing stops at its maximum. A run of 0x120000005 bytes is
            // listed as 0xFFFFFFFF, but qwSize holds the exact sum.
            EXPECT_EQ(got.dwSize, e.qwSize >= k4GiB ? 0xFFFFFFFFul : e.qwSize) << at;
            const bool directory = got.bAttributes & 0x02;
            if (directory) {
                EXPECT_EQ(e.qwSize, 0u) << at;
                EXPECT_EQ(e.dwRecordCount, 1u) << at;
                // An invalid, non-null start value shows that a refused open sets the handle
                // pointer to null itself.
                tagCDFS_FILE *f = reinterpret_cast<tagCDFS_FILE *>(1);
                EXPECT_EQ(discfs_cdfs_fopen_entry(ext.d, &e, &f), unsigned(DFS_NOT_FOUND)) << at;
                EXPECT_EQ(f, nullptr) << at;
                continue;
            }
            tagCDFS_FILE *byEntry = nullptr;
            const unsigned long opened = discfs_cdfs_fopen_entry(ext.d, &e, &byEntry);
            const std::u16string name = component(got);
            // The insertion succeeds only for the first file with this name, which is the record
            // an open by path finds. Later ones take the branches below, as no path leads to them.
            if (matched.insert(name).second) {
                const std::u16string dir(path.begin(), path.end());
                const std::u16string full = dir + u"/" + name;
                tagCDFS_FILE *byPath = nullptr;
                const unsigned long pathStatus =
                    wide ? cdfs_fopenW(W(full).data(), &byPath)
                         : cdfs_fopen(std::string(full.begin(), full.end()).c_str(), &byPath);
                // The statuses only have to agree, not to be zero: in the case with a run of 4 GiB
                // and more, both ways of opening must refuse the file alike.
                EXPECT_EQ(opened, pathStatus) << at;
                // The handles are compared only if both opens succeeded, because differences reads
                // through both pointers.
                if (opened == 0 && pathStatus == 0) {
                    EXPECT_EQ(differences(byEntry, byPath), "") << at;
                }
                cdfs_fclose(byPath);
            } else if (opened == 0) {
                // A later version or a name recorded again: no path opens it.
                EXPECT_EQ(std::memcmp(&byEntry->pExtents[0], &e.first, sizeof e.first), 0) << at;
                // The handle keeps the identifier with its version, so this proves that the very
                // record of the entry was opened and not another one with the same listed name.
                EXPECT_EQ(std::string(reinterpret_cast<char *>(byEntry->pName), byEntry->bNameLen),
                          identifierAt(img, e)) << at;
                EXPECT_EQ(byEntry->dwExtentCount, e.dwRecordCount) << at;
                EXPECT_EQ(byEntry->dwSize, e.qwSize) << at;
                EXPECT_EQ(byEntry->bWide, wide ? 1 : 0) << at;
            } else {
                // The repeated names in the tree belong to small ordinary files, so a refused open
                // is an error here.
                ADD_FAILURE() << at << ": status " << opened;
            }
            if (byEntry) {
                EXPECT_EQ(byEntry->dwExtentCount, e.dwRecordCount) << at;
                EXPECT_EQ(cdfs_fclose(byEntry), 0u) << at;
            }
        }
    }

    // A valid entry of `path`, the one named `name`, read through `*h`.
    unsigned long entryNamed(Handle *h, const std::string &path, bool wide, const std::string &name,
                             tagDISCFS_CDFS_ENTRY *e)
    {
        // The handle stays open for the caller, positioned just after the entry found. If no name
        // matches, the end-of-directory status is returned and the entry is not valid.
        unsigned long status = open(path, wide, h);
        if (status != 0)
            return status;
        for (;;) {
            tagCDFS_DIR_ENTRY_INFO info;
            status = discfs_cdfs_dread(h->d, &info, e);
            if (status != 0)
                return status;
            // Takes the first match of any kind, file or directory. For a Joliet handle the name
            // has to be given as the two-byte units of the record, not as plain text.
            if (IsoFixture::name(info) == name)
                return 0;
        }
    }
};

// Every entry of every directory, through 8-bit and Joliet handles, on
// 2048- and 512-byte logical blocks, on the image as built and with its
// records changed: a run of extents adding up to 4 GiB and more, and a
// directory whose data length ends inside a run.
TEST_F(Entries, EveryEntryReadsAndOpensAsThePublishedFunctionsGive)
{
    // A null change leaves the image as built.
    struct Case {
        const char *what;
        uint16_t blockSize;
        std::function<void(isob::IsoImage &)> change;
    };
    // The first byte of a record is its length, so adding it leads to the next one. This holds
    // only while both lie in the same block, as the rest of a block is padding.
    auto recordAfter = [](isob::IsoImage &img, uint64_t record) { return record + img.at(record)[0]; };
    const Case cases[] = {
        {"2048-byte blocks", 2048, nullptr},
        {"512-byte blocks", 512, nullptr},
        {"a run of 4 GiB and more", 2048,
         [&](isob::IsoImage &img) {
             // The 8-bit and the Joliet tree have directory records of their own, the latter under
             // keys starting with J. Both are changed because both are walked below.
             for (const char *tree : {"/DIR/MULTI.BIN;1", "J/DIR/MULTI.BIN;1"}) {
                 uint64_t r = img.record.at(tree);
                 // Only the first three of the four records are enlarged; the last keeps its 5
                 // bytes. The data length is at byte 10 of a record and is written in both byte
                 // orders.
                 for (int k = 0; k < 3; ++k, r = recordAfter(img, r))
                     isob::put733(img.at(r) + 10, 0x60000000u);
             }
         }},
        {"a directory ending inside a run", 512,
         [&](isob::IsoImage &img) {
             for (const char *tree : {"/DIR", "J/DIR"}) {
                 const std::string key = std::string(tree) + "/MULTI.BIN;1";
                 const uint64_t second = recordAfter(img, img.record.at(key));
                 // The directory's byte position, which turns the position of the second record
                 // into an offset within the directory.
                 const uint64_t start = uint64_t(img.dirBlock.at(tree)) * img.blockSize;
                 // Changes the data length in the directory's own first record. If the run's
                 // second record starts at offset 3000, the length becomes 3001, so the directory
                 // ends one byte into that record.
                 isob::put733(img.block(img.dirBlock.at(tree)) + 10, uint32_t(second + 1 - start));
             }
         }},
    };
    for (const Case &c : cases) {
        // Each case builds a new image, so that changes made for one do not carry over to the
        // next, and they are made before mounting.
        isob::IsoImage img = tree(c.blockSize).build();
        if (c.change)
            c.change(img);
        ASSERT_EQ(mount(img), 0u) << c.what;
        for (bool wide : {false, true})
            for (const char *dir : {"/CDROM", "/CDROM/DIR", "/CDROM/DIR/SUB"})
                compareDirectory(img, dir, wide, std::string(c.what) + (wide ? " Joliet" : " 8-bit"));
        // compareDirectory has closed its handles by now, so the next case can mount its own
        // image.
        cdfs_umount();
    }
}

TEST_F(Entries, ARunOfFourGiBHasItsWholeSizeAndIsNotOpened)
{
    isob::IsoImage img = tree(2048).build();
    uint64_t r = img.record.at("/DIR/MULTI.BIN;1");
    for (int k = 0; k < 3; ++k, r += img.at(r)[0])
        isob::put733(img.at(r) + 10, 0x60000000u);
    ASSERT_EQ(mount(img), 0u);
    Handle h;
    tagDISCFS_CDFS_ENTRY e;
    ASSERT_EQ(entryNamed(&h, "/CDROM/DIR", false, "MULTI.BIN", &e), 0u);
    // Three extents of 0x60000000 bytes and one of 5 give 0x120000005, more than 32 bits can hold.
    // The entry must report this sum although the file cannot be opened.
    EXPECT_EQ(e.qwSize, 3 * 0x60000000ull + 5);
    EXPECT_EQ(e.dwRecordCount, 4u);
    tagCDFS_FILE *f = nullptr;
    EXPECT_EQ(discfs_cdfs_fopen_entry(h.d, &e, &f), unsigned(DFS_SIZE_RANGE));
    EXPECT_EQ(f, nullptr);
}

// The open by entry reads the block that holds the entry's record and
// nothing else: not the directory's start, not the path table.
TEST_F(Entries, OpenByEntryReadsOnlyTheBlockOfItsRecord)
{
    isob::IsoImage img = tree(2048).build();
    ASSERT_EQ(mount(img), 0u);
    // One entry from the fillers added last, one that spans several records, and one whose name
    // occurs twice. An open that searched from the directory's start would show up as extra reads.
    for (const char *name : {"FILLER359.TXT", "MULTI.BIN", "DUP.TXT"}) {
        Handle h;
        tagDISCFS_CDFS_ENTRY e;
        ASSERT_EQ(entryNamed(&h, "/CDROM/DIR", false, name, &e), 0u) << name;
        // Cleared after the lookup, so that the log holds only the commands of the open.
        drive.clearLog();
        tagCDFS_FILE *f = nullptr;
        ASSERT_EQ(discfs_cdfs_fopen_entry(h.d, &e, &f), 0u) << name;
        // The offset is rounded down to its block: offset 5000 lies in the block two after the
        // directory's start. Logical blocks are 2048 bytes here, so block and sector numbers
        // agree.
        const uint32_t block = e.dwDirectory + e.dwOffset / 2048;
        EXPECT_EQ(commandLog(), std::vector<std::string>{read10(block, 1)}) << name;
        cdfs_fclose(f);
    }
}

// cdfs_dread and discfs_cdfs_dread on one handle, in turns, go on from each
// other: each sector of the directory is read once.
TEST_F(Entries, ReadsInTurnWithCdfsDreadGoOnFromEachOther)
{
    isob::IsoImage img = tree(512).build();
    ASSERT_EQ(mount(img), 0u);
    Handle h, walked;
    ASSERT_EQ(open("/CDROM/DIR", false, &h), 0u);
    ASSERT_EQ(open("/CDROM/DIR", false, &walked), 0u);
    std::vector<tagCDFS_DIR_ENTRY_INFO> expected;
    // The expected list comes from a second handle, read to its end before the log is cleared, so
    // its commands are not counted.
    ASSERT_EQ(list(walked.d, &expected), 0u);
    // 512-byte blocks, read by 2048-byte sectors.
    const uint32_t sectors = (img.dirSize.at("/DIR") + 2047) / 2048;
    drive.clearLog();
    for (unsigned long i = 0;; ++i) {
        tagCDFS_DIR_ENTRY_INFO info;
        tagDISCFS_CDFS_ENTRY e;
        // The new function reads the even entries, starting with the first, and the published one
        // the odd entries. A position or buffered sector not shared between them would give a
        // wrong entry or a further read.
        const unsigned long status = i % 2 ? cdfs_dread(h.d, &info) : discfs_cdfs_dread(h.d, &info, &e);
        if (status == DFS_NO_MORE_ENTRIES) {
            // The end must come after exactly as many entries as the plain listing gave, with none
            // skipped at a change of function.
            EXPECT_EQ(i, expected.size());
            break;
        }
        ASSERT_EQ(status, 0u) << i;
        ASSERT_LT(i, expected.size());
        EXPECT_EQ(std::memcmp(&info, &expected[i], sizeof info), 0) << i;
    }
    EXPECT_EQ(drive.commandCount(), sectors + 2u) << "each sector once, and the protected entries' records";
}

TEST_F(Entries, EntriesThatDoNotNameTheirRecordAreRefused)
{
    isob::IsoImage img = tree(2048).build();
    ASSERT_EQ(mount(img), 0u);
    // The cases below are opened through h; the other handles supply entries that do not belong to
    // it.
    Handle h, root, joliet, sub;
    tagDISCFS_CDFS_ENTRY multi, other, wide, subdir, dot;
    ASSERT_EQ(entryNamed(&h, "/CDROM/DIR", false, "MULTI.BIN", &multi), 0u);
    ASSERT_EQ(entryNamed(&root, "/CDROM", false, "DATA", &other), 0u);
    const std::vector<uint8_t> wideName = isob::ucs2("MULTI.BIN");
    // Joliet names are compared as raw bytes, so the name is converted to two-byte units first.
    ASSERT_EQ(entryNamed(&joliet, "/CDROM/DIR", true, std::string(wideName.begin(), wideName.end()), &wide), 0u);
    ASSERT_EQ(entryNamed(&sub, "/CDROM/DIR", false, "SUB", &subdir), 0u);
    // This handle is on DIR, not on SUB. Going back to the start and reading once gives the
    // directory's own entry, the one called dot.
    cdfs_dseek(sub.d, 0);
    tagCDFS_DIR_ENTRY_INFO info;
    ASSERT_EQ(discfs_cdfs_dread(sub.d, &info, &dot), 0u);

    // The first entry that starts a block after padding, and where the
    // padding begins.
    unsigned long padding = 0;
    tagDISCFS_CDFS_ENTRY afterPadding;
    {
        Handle scan;
        ASSERT_EQ(open("/CDROM/DIR", false, &scan), 0u);
        unsigned long end = 0;
        // Testing padding before reading stops the loop without overwriting afterPadding, which
        // must keep the entry just found.
        while (!padding && discfs_cdfs_dread(scan.d, &info, &afterPadding) == 0) {
            const unsigned long offset = afterPadding.dwOffset;
            // If one record ends at 2040 and the next entry starts at 2048, the padding begins at
            // 2040. A block filled to its last byte has end equal to offset and is passed over.
            if (offset % 2048 == 0 && offset && end < offset)
                padding = end;
            end = offset + img.at(uint64_t(afterPadding.dwDirectory) * 2048 + offset)[0];
        }
        // Without a padded block the two cases built from afterPadding would test nothing.
        ASSERT_NE(padding, 0u);
    }

    struct Case {
        const char *what;
        std::function<void(tagDISCFS_CDFS_ENTRY &)> change;
        unsigned long status;
    };
    // Each change spoils one property of a valid entry or swaps in a whole other entry. The step
    // of 44 bytes is the length of a MULTI.BIN;1 record, 33 + 11, so it lands on the second record
    // of the run: a real record, but not the entry's first.
    const Case cases[] = {
        {"as read", [](tagDISCFS_CDFS_ENTRY &) {}, 0},
        {"offset inside the record", [](tagDISCFS_CDFS_ENTRY &e) { e.dwOffset += 1; }, DFS_BAD_ENTRY},
        {"offset of the next record", [](tagDISCFS_CDFS_ENTRY &e) { e.dwOffset += 44; }, DFS_BAD_ENTRY},
        {"offset in the padding before the record",
         [&](tagDISCFS_CDFS_ENTRY &e) {
             // Starts from an entry that opens as it stands, so the offset moved into the padding
             // is the only thing wrong with it.
             e = afterPadding;
             e.dwOffset = padding;
         },
         DFS_BAD_ENTRY},
        {"the record after padding", [&](tagDISCFS_CDFS_ENTRY &e) { e = afterPadding; }, 0},
        {"offset at the directory's end", [&](tagDISCFS_CDFS_ENTRY &e) { e.dwOffset = h.d->dwSize; },
         DFS_BAD_ENTRY},
        {"offset far beyond", [](tagDISCFS_CDFS_ENTRY &e) { e.dwOffset = 0xFFFFFFF0ul; }, DFS_BAD_ENTRY},
        {"another location", [](tagDISCFS_CDFS_ENTRY &e) { e.first.dwLocation += 1; }, DFS_BAD_ENTRY},
        {"another data length", [](tagDISCFS_CDFS_ENTRY &e) { e.first.dwDataLength -= 1; }, DFS_BAD_ENTRY},
        {"other flags", [](tagDISCFS_CDFS_ENTRY &e) { e.first.bFlags ^= 0x01; }, DFS_BAD_ENTRY},
        {"another extended attribute length", [](tagDISCFS_CDFS_ENTRY &e) { e.first.dwXarLength = 1; },
         DFS_BAD_ENTRY},
        {"another unit size", [](tagDISCFS_CDFS_ENTRY &e) { e.first.bUnitSize = 1; }, DFS_BAD_ENTRY},
        {"another gap", [](tagDISCFS_CDFS_ENTRY &e) { e.first.bGapSize = 1; }, DFS_BAD_ENTRY},
        {"one record more", [](tagDISCFS_CDFS_ENTRY &e) { e.dwRecordCount += 1; }, DFS_BAD_ENTRY},
        {"one record less", [](tagDISCFS_CDFS_ENTRY &e) { e.dwRecordCount -= 1; }, DFS_BAD_ENTRY},
        {"another directory start", [](tagDISCFS_CDFS_ENTRY &e) { e.dwDirectory += 1; }, DFS_BAD_ENTRY},
        {"an entry of another directory", [&](tagDISCFS_CDFS_ENTRY &e) { e = other; }, DFS_BAD_ENTRY},
        {"an entry of the Joliet tree", [&](tagDISCFS_CDFS_ENTRY &e) { e = wide; }, DFS_BAD_ENTRY},
        {"a subdirectory", [&](tagDISCFS_CDFS_ENTRY &e) { e = subdir; }, DFS_NOT_FOUND},
    };
    for (const Case &c : cases) {
        tagDISCFS_CDFS_ENTRY e = multi;
        c.change(e);
        tagCDFS_FILE *f = reinterpret_cast<tagCDFS_FILE *>(1);
        // Counted before each open, so that a refused one can be shown to leave no allocation
        // behind.
        const size_t live = heap.liveBlocks();
        EXPECT_EQ(discfs_cdfs_fopen_entry(h.d, &e, &f), c.status) << c.what;
        if (c.status != 0) {
            EXPECT_EQ(f, nullptr) << c.what;
            EXPECT_EQ(heap.liveBlocks(), live) << c.what;
        }
        cdfs_fclose(f);
    }
    tagCDFS_FILE *f = nullptr;
    EXPECT_EQ(discfs_cdfs_fopen_entry(sub.d, &dot, &f), unsigned(DFS_NOT_FOUND)) << "the . entry";
    // The same entry was refused on the 8-bit handle above, so what matters is that entry and
    // handle belong together.
    EXPECT_EQ(discfs_cdfs_fopen_entry(joliet.d, &wide, &f), 0u) << "the Joliet entry on its own handle";
    EXPECT_EQ(f->bWide, 1);
    cdfs_fclose(f);

    // Handles and arguments.
    EXPECT_EQ(discfs_cdfs_fopen_entry(h.d, &multi, nullptr), unsigned(DFS_NOT_READY));
    f = reinterpret_cast<tagCDFS_FILE *>(1);
    EXPECT_EQ(discfs_cdfs_fopen_entry(nullptr, &multi, &f), unsigned(DFS_NOT_READY));
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(discfs_cdfs_fopen_entry(h.d, nullptr, &f), unsigned(DFS_NOT_READY));
    // Makes the directory handle look like a file handle. The marker has to be put back before the
    // handle is used as a directory again.
    h.d->bType = CDFS_FILE_MARKER;
    EXPECT_EQ(discfs_cdfs_fopen_entry(h.d, &multi, &f), unsigned(DFS_NOT_DIR_HANDLE));
    // The failed read clears its entry argument, so multi no longer names a record after this
    // line.
    EXPECT_EQ(discfs_cdfs_dread(h.d, &info, &multi), unsigned(DFS_NOT_DIR_HANDLE));
    const tagDISCFS_CDFS_ENTRY zero{};
    EXPECT_EQ(std::memcmp(&multi, &zero, sizeof multi), 0) << "cleared";
    h.d->bType = CDFS_DIR_MARKER;
    EXPECT_EQ(discfs_cdfs_dread(h.d, nullptr, &multi), unsigned(DFS_NOT_READY));
    EXPECT_EQ(discfs_cdfs_dread(h.d, &info, nullptr), 0u) << "no entry record wanted";
    // A shallow copy, taken while the handle is open. Its pointers still refer to what the closed
    // handle owned, so the calls below must be refused before they follow them.
    tagCDFS_DIR kept = *sub.d;
    // Closed by hand because the unmount comes before the end of the scope; setting d to null
    // keeps the destructors from closing the handles a second time.
    for (Handle *x : {&h, &root, &joliet, &sub}) {
        cdfs_dclose(x->d);
        x->d = nullptr;
    }
    cdfs_umount();
    f = reinterpret_cast<tagCDFS_FILE *>(1);
    EXPECT_EQ(discfs_cdfs_fopen_entry(&kept, &dot, &f), unsigned(DFS_NOT_READY)) << "not mounted";
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(discfs_cdfs_dread(&kept, &info, &dot), unsigned(DFS_NOT_READY)) << "not mounted";
    EXPECT_EQ(std::memcmp(&dot, &zero, sizeof dot), 0) << "cleared";
}

// Every allocation and command of opens by entry fails in turn: the status is
// the one the open by path gives for that failure, and nothing stays allocated.
TEST_F(Entries, FailureSweepOverOpensByEntry)
{
    const isob::IsoImage img = tree(512).build();
    // The image is loaded without mounting, since every run of the sweep mounts and unmounts for
    // itself.
    img.load(drive);
    drive.lastSessionStart = img.baseSector;
    for (const char *name : {"MULTI.BIN", "INTER.BIN", "XINTER.BIN", "EMPTY.TXT"}) {
        // These outlive the single runs and are captured by reference, so cleanup has to bring the
        // handles back to a state from which setup can start again.
        Handle h;
        tagDISCFS_CDFS_ENTRY e;
        tagCDFS_FILE *f = nullptr;
        tagCDFS_FILE *expected = nullptr;
        fake::SweepCase c;
        // Mounting, finding the entry and opening the reference handle by path are kept out of
        // run, which holds only the open by entry.
        c.setup = [&] {
            ASSERT_EQ(cdfs_mount(&table), 0u);
            ASSERT_EQ(entryNamed(&h, "/CDROM/DIR", false, name, &e), 0u);
            ASSERT_EQ(cdfs_fopen((std::string("/CDROM/DIR/") + name).c_str(), &expected), 0u);
        };
        c.run = [&] {
            const unsigned long status = discfs_cdfs_fopen_entry(h.d, &e, &f);
            // A success with a wrong handle, or a failure that leaves f set, is reported as 0xBAD.
            // That value is not among the allowed statuses, so the sweep fails on it.
            if (status == 0 && differences(f, expected) != "")
                return uint32_t(0xBAD);
            return uint32_t(status == 0 || f == nullptr ? status : 0xBAD);
        };
        // Files and the directory are closed before the unmount. The pointers f and h.d are set to
        // null, so a stale value is neither taken for a result nor closed twice.
        c.cleanup = [&] {
            cdfs_fclose(f);
            f = nullptr;
            cdfs_fclose(expected);
            cdfs_dclose(h.d);
            h.d = nullptr;
            cdfs_umount();
        };
        c.allowed = {DFS_IO_ERROR, DFS_NO_MEMORY};
        const fake::SweepReport report = fake::fullSweep(drive, heap, c);
        EXPECT_SWEEP_OK(report) << name;
        EXPECT_GE(report.runs, 4u) << name << ": three allocations and a read";
    }
}

} // namespace
