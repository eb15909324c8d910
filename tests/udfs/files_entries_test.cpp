// The entry extension on UDF: discfs_udfs_dread_ex delivers what
// udfs_dread_ex delivers, with the File Identifier Descriptor behind it, and
// discfs_udfs_fopen_entry_ex gives the record udfs_fopen_ex gives for the
// entry's path, reads the same bytes, refuses what is no plain file, and
// releases everything on every failure.
#include <cstring>

#include <discfs/entries.h>

#include "support/failure_sweep.h"
#include "support/udf_records.h"
#include "udfs/files_fixture.h"

namespace {

using udft::Ad;
using udft::dirFid;
using udft::fileFid;
using udft::parentFid;

// Base for the comparisons below: the open or read by path supplies the expected status, record
// and bytes, and the entry call is held against it. The helpers use EXPECT checks, so one mismatch
// doesn't stop the rest of a directory from being compared.
class Entries : public UdfFiles {
protected:
    explicit Entries(uint32_t sectorSize = 2048) : UdfFiles(sectorSize) {}

    // Starts at 1, not 0, so that a refused open has to clear it for the later check against 0 to
    // pass.
    unsigned long handle = 1;

    // Reads from the handle's current position until a read fails or delivers nothing. The buffer
    // of 70000 bytes is no multiple of 512 or 2048, so a full read ends inside a sector and the
    // next one has to resume there.
    Bytes readAll(unsigned long h)
    {
        Bytes out;
        std::vector<unsigned char> buf(70000);
        for (;;) {
            unsigned long got = 0;
            const unsigned long status = udfs_fread_ex(vol, h, buf.data(), buf.size(), &got);
            // Appended before the status is looked at, so bytes delivered along with a failing
            // status count in the comparison too.
            out.insert(out.end(), buf.begin(), buf.begin() + got);
            if (status != 0 || got == 0)
                break;
        }
        return out;
    }

    // The path open and the entry open of one entry agree in status, record
    // and bytes read. Returns the entry open's status.
    unsigned long compareOpen(const std::u16string &path, const tagDISCFS_UDFS_ENTRY &entry)
    {
        auto w = udft::widePath(path);
        unsigned long byPath = 0, byEntry = 0;
        const unsigned long want = udfs_fopen_ex(vol, w.data(), &byPath);
        const unsigned long got = discfs_udfs_fopen_entry_ex(vol, &entry, &byEntry);
        const std::string what(path.begin(), path.end());
        EXPECT_EQ(got, want) << what;
        if (want == 0 && got == 0) {
            // The handles are addresses of the file records. They are compared before the first
            // read, while both are still as the open left them.
            udfr::expectSameRecord(reinterpret_cast<tagUDFS_FILE *>(byPath), reinterpret_cast<tagUDFS_FILE *>(byEntry),
                             what);
            EXPECT_EQ(readAll(byEntry), readAll(byPath)) << what;
        }
        // Each handle is closed by its own value, whatever the statuses were. If only one of the
        // two opens succeeded, its blocks still go back and the live block counts of the tests
        // stay meaningful.
        for (unsigned long h : {byPath, byEntry}) {
            if (h) {
                EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
            }
        }
        return got;
    }

    // The path open and the entry open of one directory agree in status and
    // record, and the directory reads the same entries either way.
    void compareDirectoryOpen(const std::u16string &path, const tagDISCFS_UDFS_ENTRY &entry)
    {
        auto w = udft::widePath(path);
        unsigned long byPath = 0, byEntry = 0;
        const unsigned long want = udfs_dopen_ex(vol, w.data(), &byPath);
        const unsigned long got = discfs_udfs_dopen_entry_ex(vol, &entry, &byEntry);
        const std::string what(path.begin(), path.end());
        EXPECT_EQ(got, want) << what;
        if (want == 0 && got == 0) {
            udfr::expectSameRecord(reinterpret_cast<tagUDFS_FILE *>(byPath), reinterpret_cast<tagUDFS_FILE *>(byEntry),
                                   what);
            for (;;) {
                tagUDFS_DIR_ENTRY_INFO a, b;
                const unsigned long sa = udfs_dread_ex(vol, byPath, &a), sb = udfs_dread_ex(vol, byEntry, &b);
                EXPECT_EQ(sa, sb) << what;
                // Compares the whole structure, not only the name: the read has to fill every byte
                // of the record, because neither copy is initialised here.
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << what;
                if (sa == 1 || sa != sb)
                    break;
            }
        }
        for (unsigned long h : {byPath, byEntry}) {
            if (h) {
                EXPECT_EQ(udfs_dclose_ex(vol, h), 0u);
            }
        }
    }

    // Reads the directory through both functions side by side: the same
    // statuses, records and positions, the entry's index and identifier; each
    // plain file opened both ways. Returns the entries delivered.
    std::vector<tagDISCFS_UDFS_ENTRY> compareDirectory(const std::u16string &path)
    {
        std::vector<tagDISCFS_UDFS_ENTRY> out;
        unsigned long a = 0, b = 0;
        auto w = udft::widePath(path);
        EXPECT_EQ(udfs_dopen_ex(vol, w.data(), &a), 0u);
        EXPECT_EQ(udfs_dopen_ex(vol, w.data(), &b), 0u);
        if (!a || !b)
            return out;
        // A directory handle is the address of its record, so the position can be watched through
        // qwIndex without a call that might move it.
        const auto *ra = reinterpret_cast<const tagUDFS_DIR *>(a);
        const auto *rb = reinterpret_cast<const tagUDFS_DIR *>(b);
        // The guard ends the loop after 10000 steps should a read neither reach the end nor fail
        // in place.
        for (int guard = 0; guard < 10000; ++guard) {
            tagUDFS_DIR_ENTRY_INFO want, got;
            tagDISCFS_UDFS_ENTRY entry;
            // The fill shows any byte the read leaves unwritten: a failed read must zero the whole
            // entry, and a good one must zero bReserved and the rest of abId behind the
            // identifier.
            std::memset(&entry, 0xA5, sizeof entry);
            // Taken before the read, which moves qwIndex on. The entry must carry the index it was
            // read from, not the next one.
            const unsigned long index = ra->qwIndex;
            const unsigned long ws = udfs_dread_ex(vol, a, &want);
            const unsigned long gs = discfs_udfs_dread_ex(vol, b, &got, &entry);
            EXPECT_EQ(gs, ws) << index;
            EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << index;
            EXPECT_EQ(std::memcmp(reinterpret_cast<const unsigned char *>(ra) + 16,
                                  reinterpret_cast<const unsigned char *>(rb) + 16, sizeof *ra - 16),
                      0)
                << "the position moves alike, " << index;
            if (gs != 0) {
                EXPECT_TRUE(udfr::isZero(&entry, sizeof entry)) << index;
                // Status 1 is the end of the directory. Another failure ends the loop only if the
                // index stayed put, as the same read would then fail again; if the index moved on,
                // the entries behind the failing one are still compared.
                if (ws == 1 || ra->qwIndex == index)
                    break;
                continue;
            }
            EXPECT_EQ(entry.qwIndex, index);
            EXPECT_EQ(entry.wFileVersion, want.wFileVersion);
            // bDirectory is 2 for a directory, the same value as the directory bit of the
            // characteristics, so the two compare without a shift.
            EXPECT_EQ(entry.bCharacteristics & 2, want.bDirectory);
            EXPECT_EQ(entry.bReserved, 0u);
            EXPECT_TRUE(udfr::isZero(entry.abId + entry.bIdLength, sizeof entry.abId - entry.bIdLength));
            out.push_back(entry);
            // dwNameLen counts bytes and a name unit takes two, hence the division. The name comes
            // from the path side's record, so the path doesn't depend on the function under test.
            const std::u16string child = path + u"/" + udft::wideText(want.abName, want.dwNameLen / 2);
            // Masking out bit 0, hidden, leaves 0 for a plain file: 0 and 1 pass, while 4
            // (deleted) and 10 (the parent, 8 + 2) don't.
            if ((entry.bCharacteristics & ~1) == 0)
                compareOpen(child, entry);
            // Accepts 2 and 3, a directory and a hidden one. The parent's 10 stays 10 under the
            // mask and is left out. The child's entries are read once through each handle, without
            // going deeper.
            if ((entry.bCharacteristics & ~1) == 2)
                compareDirectoryOpen(child, entry);
        }
        EXPECT_EQ(udfs_dclose_ex(vol, a), 0u);
        EXPECT_EQ(udfs_dclose_ex(vol, b), 0u);
        return out;
    }
};

// One volume layout to run the whole test on. The name becomes the suffix of the test's name, so
// it may hold only letters, digits and underscores.
struct KindCase {
    udfb::PartitionKind kind;
    uint16_t revision;
    uint32_t sectorSize;
    const char *name;
};

class EntryKinds : public Entries, public ::testing::WithParamInterface<KindCase> {
protected:
    // Entries is constructed before the parameter interface. GetParam can be used here all the
    // same, as it is static and the framework sets the parameter before it creates the fixture.
    EntryKinds() : Entries(GetParam().sectorSize) {}
};

// Files of every descriptor form, embedded, empty, hidden and continued
// through an Allocation Extent Descriptor; a directory spread over extents of
// 100 bytes, with implementation use; an embedded directory.
TEST_P(EntryKinds, EveryEntryReadsAndOpensAsByPath)
{
    const KindCase &c = GetParam();
    udfb::UdfOptions o;
    o.kind = c.kind;
    o.revision = c.revision;
    o.sectorSize = c.sectorSize;
    // Keeps the volume at 8 MiB whatever the sector size: 4096 sectors of 2048 bytes, or 16384 of
    // 512.
    o.sectors = uint32_t((8u << 20) / c.sectorSize);
    if (c.kind == udfb::PartitionKind::Metadata)
        o.metadataBlocks = 600;
    o.vatEmbedded = false;
    udft::TreeBuilder t(o);
    const uint32_t L = t.L();

    // Sizes are given in blocks so that they meet the same edges at 512 and 2048 bytes: 5 L + 17
    // ends 17 bytes into a sixth block, 3 L exactly on a block edge, and L + 1 leaves a single
    // byte in a second block.
    const uint32_t shortFile = t.file(pattern(5 * L + 17, 1), Ad::Short, 2 * L);
    const uint32_t longFile = t.file(pattern(3 * L, 2), Ad::Long, L);
    const uint32_t extFile = t.file(pattern(L + 1, 3), Ad::Ext);
    const uint32_t embedded = t.embeddedFile(pattern(40, 4));
    const uint32_t empty = t.file(Bytes());
    // The entry itself names the first 2 L bytes; the remaining L + 9 are reached only through the
    // continuation, as one extent of L and one of 9 bytes.
    const uint32_t continued = continuedFile(t, pattern(3 * L + 9, 5));

    // With the parent first, the 30 members below make the 31 entries expected of this directory.
    std::vector<udft::Fid> spread{parentFid(0)};
    for (int i = 0; i < 30; ++i) {
        udft::Fid f = fileFid("MEMBER_" + std::to_string(i * 11), i % 2 ? shortFile : embedded);
        // Implementation use lies between the fixed part of a File Identifier Descriptor and its
        // identifier. Giving it to every fourth member means the identifier can't be taken from a
        // fixed offset.
        if (i % 4 == 0)
            f.implementationUse = Bytes(8, 0x5A);
        spread.push_back(f);
    }
    const Bytes d = t.fids(spread, 0);
    udfb::EntryShape ds;
    // File type 4 marks a directory in the ICB tag. The allocation type 1 has to agree with the
    // long_ads that the loop below appends.
    ds.fileType = 4;
    ds.adType = 1;
    ds.informationLength = d.size();
    // Cuts the descriptors without regard to their borders. The parent takes 40 bytes and MEMBER_0
    // with its implementation use 56, so the next one starts at byte 96 and has only 4 bytes in
    // the first extent; the reader must join the pieces. The last chunk may be shorter than 100.
    for (size_t at = 0; at < d.size(); at += 100) {
        const Bytes chunk(d.begin() + at, d.begin() + std::min(d.size(), at + 100));
        const Bytes ad = t.ad(Ad::Long, uint32_t(chunk.size()), t.data(chunk));
        ds.descriptors.insert(ds.descriptors.end(), ad.begin(), ad.end());
    }
    const uint32_t spreadDir = t.entry(ds);
    udft::Fid unicode = fileFid("", longFile);
    // The first two characters don't fit in 8 bits, so the identifier needs compression ID 16: one
    // byte for the ID and two for each of three units, 7 in all.
    unicode.name = udft::name16(u"\u65e5\u672c\u00e9");
    unicode.version = 3;
    const uint32_t sub = t.directory({parentFid(0), unicode, fileFid("tiny", embedded)}, true);

    udft::Fid hidden = fileFid("HIDDEN", extFile);
    hidden.characteristics = 1;
    // DELETED keeps a valid ICB, so it can be delivered and is refused at the open for its
    // characteristics alone. GONE has no usable ICB, so already the read fails on it.
    udft::Fid deleted = fileFid("DELETED", longFile);
    deleted.characteristics = 4;
    udft::Fid gone = fileFid("GONE", 0);
    gone.characteristics = 4;
    gone.zeroIcb = true;
    t.root(t.directory({parentFid(0), fileFid("short.bin", shortFile), fileFid("long.bin", longFile),
                        fileFid("ext.bin", extFile), fileFid("embedded", embedded), fileFid("empty", empty),
                        fileFid("continued", continued), hidden, deleted, gone, dirFid("spread", spreadDir),
                        dirFid("sub", sub)}));
    mountOrFail(t);

    const auto root = compareDirectory(u"/CDROM");
    // GONE's ICB names no entry: both reads fail on it and deliver no entry.
    ASSERT_EQ(root.size(), 11u);
    EXPECT_EQ(root[0].bCharacteristics, 10u) << "directory and parent";
    EXPECT_EQ(root[1].bIdLength, 10u);
    EXPECT_EQ(std::memcmp(root[1].abId, "\x08short.bin", 10), 0);
    uint32_t block = 0;
    // The ICB is a long_ad: 4 bytes of extent length, then the block number at offset 4. It is
    // copied out because abIcb is a byte array with no promised alignment for a 32-bit value.
    std::memcpy(&block, root[1].abIcb + 4, 4);
    EXPECT_EQ(block, shortFile) << "the ICB as recorded";
    EXPECT_EQ(root[7].bCharacteristics, 1u);
    EXPECT_EQ(root[8].bCharacteristics, 4u);
    EXPECT_EQ(discfs_udfs_fopen_entry_ex(vol, &root[8], &handle), 6u) << "a deleted entry is no file";
    EXPECT_EQ(root[9].qwIndex, 10u) << "the index counts the entry that failed";
    EXPECT_EQ(discfs_udfs_fopen_entry_ex(vol, &root[9], &handle), 6u) << "a directory";
    EXPECT_EQ(discfs_udfs_fopen_entry_ex(vol, &root[0], &handle), 6u) << "the parent";
    EXPECT_EQ(discfs_udfs_dopen_entry_ex(vol, &root[0], &handle), 6u) << "the parent is not opened as a directory";
    EXPECT_EQ(discfs_udfs_dopen_entry_ex(vol, &root[1], &handle), 6u) << "a file";
    EXPECT_EQ(discfs_udfs_dopen_entry_ex(vol, &root[8], &handle), 6u) << "a deleted entry";
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(compareDirectory(u"/CDROM/spread").size(), 31u);
    const auto inSub = compareDirectory(u"/CDROM/sub");
    ASSERT_EQ(inSub.size(), 3u);
    EXPECT_EQ(inSub[1].wFileVersion, 3u);
    EXPECT_EQ(inSub[1].bIdLength, 7u) << "compression ID 16 and three UCS-2 units";
    EXPECT_EQ(heap.liveBlocks(), mountedBlocks);
}

// The revisions are written as UDF records them, 0x0201 for 2.01. The second case repeats the
// physical layout with 512-byte sectors, so block size and partition kind don't always change
// together.
INSTANTIATE_TEST_SUITE_P(
    Volumes, EntryKinds,
    ::testing::Values(KindCase{udfb::PartitionKind::Physical, 0x0102, 2048, "physical_102"},
                      KindCase{udfb::PartitionKind::Physical, 0x0201, 512, "physical_201_512"},
                      KindCase{udfb::PartitionKind::Sparable, 0x0201, 2048, "sparable_201"},
                      KindCase{udfb::PartitionKind::Virtual, 0x0201, 2048, "virtual_201"},
                      KindCase{udfb::PartitionKind::Metadata, 0x0250, 2048, "metadata_250"}),
    [](const auto &info) { return std::string(info.param.name); });

// Root: "..", A (a file), SUB/, and BAD, whose ICB names a data block.
class EntryRefusals : public Entries {
protected:
    void SetUp() override
    {
        udft::TreeBuilder t(options());
        const uint32_t a = t.file(pattern(700, 6));
        bad = t.data(pattern(2048, 7));
        const uint32_t sub = t.directory({parentFid(0), fileFid("IN", a)});
        t.root(t.directory({parentFid(0), fileFid("A", a), dirFid("SUB", sub), fileFid("BAD", bad)}));
        mountOrFail(t);
        const auto root = compareDirectory(u"/CDROM");
        ASSERT_EQ(root.size(), 3u) << "BAD is not delivered: its attributes cannot be read";
        // The entry of A, which follows the parent. The tests change copies of it in memory to
        // build entries the disc doesn't hold.
        fileEntry = root[1];
    }
    void TearDown() override
    {
        // Releases the volume that the single-volume test mounts. It must come before the base
        // TearDown, which deletes only vol and then expects no live block at all.
        udfs_umount();
        Entries::TearDown();
    }
    tagDISCFS_UDFS_ENTRY fileEntry;
    uint32_t bad = 0;
};

TEST_F(EntryRefusals, OnlyAPlainFileWithANameAndAnIcbOpens)
{
    // The file open takes a plain file, the directory open a directory
    // (hidden or not), each as the walk takes its last component.
    const struct {
        const char *what;
        uint8_t characteristics;
        bool noName, zeroIcb;
        // 6 means the wrong kind of entry, 5 a right kind without identifier or ICB. The kind is
        // judged first: a directory with a zero ICB gives the file open 6, not 5. The ICB stays
        // that of A, so the row "directory" also shows that the directory open goes by the
        // characteristics and not by what the ICB leads to.
        unsigned long status, dirStatus;
    } cases[] = {
        {"hidden", 1, false, false, 0, 6},           {"directory", 2, false, false, 6, 0},
        {"deleted", 4, false, false, 6, 6},          {"parent", 8, false, false, 6, 6},
        {"metadata", 16, false, false, 6, 6},        {"hidden directory", 3, false, false, 6, 0},
        {"no identifier", 0, true, false, 5, 6},     {"zero ICB", 0, false, true, 5, 6},
        {"directory, zero ICB", 2, false, true, 6, 5}, {"directory, no identifier", 2, true, false, 6, 5},
    };
    for (const auto &c : cases) {
        tagDISCFS_UDFS_ENTRY e = fileEntry;
        e.bCharacteristics = c.characteristics;
        // The bytes of abId stay in place; a length of 0 alone makes the entry nameless.
        if (c.noName)
            e.bIdLength = 0;
        if (c.zeroIcb)
            std::memset(e.abIcb, 0, sizeof e.abIcb);
        handle = 1;
        EXPECT_EQ(discfs_udfs_fopen_entry_ex(vol, &e, &handle), c.status) << c.what;
        if (c.status != 0) {
            EXPECT_EQ(handle, 0u) << c.what;
        } else {
            EXPECT_EQ(udfs_fclose_ex(vol, handle), 0u);
        }
        handle = 1;
        EXPECT_EQ(discfs_udfs_dopen_entry_ex(vol, &e, &handle), c.dirStatus) << "directory open: " << c.what;
        if (c.dirStatus != 0) {
            EXPECT_EQ(handle, 0u) << c.what;
        } else {
            EXPECT_EQ(udfs_dclose_ex(vol, handle), 0u);
        }
    }
    // An ICB that names no File Entry fails as the path open of that FID does.
    tagDISCFS_UDFS_ENTRY e = fileEntry;
    // Only the block number is replaced. The extent length and the partition reference remain
    // those of A, so the failure comes from what the block holds.
    std::memcpy(e.abIcb + 4, &bad, 4);
    e.bIdLength = 4;
    // The literal is split because B, A and D are hexadecimal digits and would otherwise be taken
    // into the escape. The length of 4 is the compression ID and three letters.
    std::memcpy(e.abId, "\x08" "BAD", 4);
    EXPECT_NE(compareOpen(u"/CDROM/BAD", e), 0u);
    EXPECT_EQ(heap.liveBlocks(), mountedBlocks);
}

TEST_F(EntryRefusals, NullArgumentsAndVolumesNotMountedGive18)
{
    CUdfsVol *unmounted = udfs_create_vol();
    const struct {
        const char *what;
        CUdfsVol *vol;
        bool entry, handle;
    } cases[] = {{"no volume", nullptr, true, true},
                 {"not mounted", unmounted, true, true},
                 {"no entry", vol, false, true},
                 {"no handle", vol, true, false}};
    for (const auto &c : cases) {
        handle = 1;
        EXPECT_EQ(discfs_udfs_fopen_entry_ex(c.vol, c.entry ? &fileEntry : nullptr, c.handle ? &handle : nullptr),
                  18u)
            << c.what;
        // A null entry on the mounted volume has to leave 0. Without a mounted volume the handle
        // keeps its 1, and in the row without a handle the variable is never passed, so it keeps 1
        // too.
        EXPECT_EQ(handle, c.vol == vol && c.handle ? 0u : 1u) << "cleared first on a mounted volume: " << c.what;
        handle = 1;
        EXPECT_EQ(discfs_udfs_dopen_entry_ex(c.vol, c.entry ? &fileEntry : nullptr, c.handle ? &handle : nullptr),
                  18u)
            << "directory open: " << c.what;
        EXPECT_EQ(handle, c.vol == vol && c.handle ? 0u : 1u) << "directory open: " << c.what;
    }
    EXPECT_EQ(discfs_udfs_fopen_entry(&fileEntry, &handle), 18u) << "no single volume mounted";
    EXPECT_EQ(discfs_udfs_dopen_entry(&fileEntry, &handle), 18u) << "no single volume mounted";

    unsigned long dir = 0, file = 0;
    ASSERT_EQ(openDir("/CDROM", dir), 0u);
    ASSERT_EQ(open("/CDROM/A", file), 0u);
    tagUDFS_DIR_ENTRY_INFO info;
    tagDISCFS_UDFS_ENTRY e;
    // Each row spoils one argument and keeps the others valid, so the status can be put down to
    // that argument: 18 for a volume or record that can't be used, 4 for a handle that is no open
    // directory.
    const struct {
        const char *what;
        CUdfsVol *vol;
        unsigned long handle;
        bool info;
        unsigned long status;
    } reads[] = {{"no volume", nullptr, dir, true, 18}, {"not mounted", unmounted, dir, true, 18},
                 {"no record", vol, dir, false, 18},    {"no handle", vol, 0, true, 4},
                 {"a file handle", vol, file, true, 4}};
    for (const auto &r : reads) {
        std::memset(&e, 0xA5, sizeof e);
        std::memset(&info, 0xA5, sizeof info);
        EXPECT_EQ(discfs_udfs_dread_ex(r.vol, r.handle, r.info ? &info : nullptr, &e), r.status) << r.what;
        // Unlike the handle of the opens, the outputs of the read are cleared even when there is
        // no mounted volume.
        EXPECT_TRUE(udfr::isZero(&e, sizeof e)) << r.what;
        if (r.info) {
            EXPECT_TRUE(udfr::isZero(&info, sizeof info)) << r.what;
        }
    }
    EXPECT_EQ(discfs_udfs_dread(dir, &info, &e), 18u) << "no single volume mounted";
    // The entry may be left out; the end of the directory clears it.
    ASSERT_EQ(discfs_udfs_dread_ex(vol, dir, &info, nullptr), 0u);
    // The first entry is still the next one: none of the refused reads above moved the position.
    EXPECT_EQ(udft::wideText(info.abName, info.dwNameLen / 2), u"..");
    // The root holds four descriptors, indexes 0 to 3, so 4 is just past the last. Seeking there
    // also avoids BAD, whose read would fail instead of reporting the end.
    ASSERT_EQ(udfs_dseek_ex(vol, dir, 4), 0u);
    std::memset(&e, 0xA5, sizeof e);
    EXPECT_EQ(discfs_udfs_dread_ex(vol, dir, &info, &e), 1u);
    EXPECT_TRUE(udfr::isZero(&e, sizeof e));
    EXPECT_EQ(udfs_dclose_ex(vol, dir), 0u);
    EXPECT_EQ(udfs_fclose_ex(vol, file), 0u);
    // TearDown deletes only vol, so this volume has to go back here or its blocks would still be
    // live at the final count.
    udfs_delete_vol(unmounted);
}

// The single-volume family reads and opens as udfs_dread and udfs_fopen.
TEST_F(EntryRefusals, TheSingleVolumeFamilyWorksOnItsVolume)
{
    // Mounts the same disc a second time, as the single volume, while vol stays mounted from
    // SetUp.
    ASSERT_EQ(udfs_mount(&table), 0u);
    auto w = udft::widePath("/CDROM/SUB");
    unsigned long a = 0, b = 0;
    ASSERT_EQ(udfs_dopen(w.data(), &a), 0u);
    ASSERT_EQ(udfs_dopen(w.data(), &b), 0u);
    tagUDFS_DIR_ENTRY_INFO want, got;
    tagDISCFS_UDFS_ENTRY e;
    // SUB holds the parent and IN, so two reads succeed and the third reports the end.
    for (unsigned long status : {0ul, 0ul, 1ul}) {
        EXPECT_EQ(udfs_dread(a, &want), status);
        EXPECT_EQ(discfs_udfs_dread(b, &got, &e), status);
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0);
        // Picks out IN: the parent's characteristics are not 0, and after the end there is no
        // entry to open.
        if (status == 0 && e.bCharacteristics == 0) {
            unsigned long byPath = 0, byEntry = 0;
            auto f = udft::widePath("/CDROM/SUB/IN");
            ASSERT_EQ(udfs_fopen(f.data(), &byPath), 0u);
            ASSERT_EQ(discfs_udfs_fopen_entry(&e, &byEntry), 0u);
            udfr::expectSameRecord(reinterpret_cast<tagUDFS_FILE *>(byPath), reinterpret_cast<tagUDFS_FILE *>(byEntry),
                             "IN");
            EXPECT_EQ(udfs_fclose(byPath), 0u);
            EXPECT_EQ(udfs_fclose(byEntry), 0u);
        }
    }
    EXPECT_EQ(udfs_dclose(a), 0u);
    EXPECT_EQ(udfs_dclose(b), 0u);
}

// A file continued through an Allocation Extent Descriptor, last of a
// directory of 40 entries. Each allocation or command that fails in the open
// by entry gives the status the path open gives when the same allocation or
// command after its walk fails, and nothing stays allocated.
class EntrySweeps : public Entries {
protected:
    void SetUp() override
    {
        udft::TreeBuilder t(options());
        // 6244 bytes: 4096 are named in the entry and 2148 through the continuation, so the open
        // by entry has more than one block to fetch.
        const uint32_t file = continuedFile(t, pattern(3 * 2048 + 100, 8));
        std::vector<udft::Fid> fids{parentFid(0)};
        for (int i = 0; i < 40; ++i)
            fids.push_back(fileFid("OTHER_" + std::to_string(i), t.file(pattern(10, unsigned(i)))));
        fids.push_back(fileFid("TARGET", file));
        const uint32_t dir = t.directory(fids);
        t.root(t.directory({parentFid(0), dirFid("DIR", dir)}));
        image = t.build();
        drive.setImage(image.bytes);
    }

    // A fresh mount with the entry of TARGET read, as a host holds it.
    void prepare()
    {
        vol = udfs_create_vol();
        ASSERT_EQ(udfs_mount_ex(vol, &table), 0u);
        unsigned long dir = 0;
        ASSERT_EQ(openDir("/CDROM/DIR", dir), 0u);
        tagUDFS_DIR_ENTRY_INFO info;
        // Stops with target holding the entry just read. If the directory ended first, the read
        // would have cleared target, and the check for a length of 7, the compression ID and six
        // letters, would fail.
        while (discfs_udfs_dread_ex(vol, dir, &info, &target) == 0 &&
               udft::wideText(info.abName, info.dwNameLen / 2) != u"TARGET") {
        }
        ASSERT_EQ(udfs_dclose_ex(vol, dir), 0u);
        ASSERT_EQ(target.bIdLength, 7u);
    }
    // Sets one trigger and zeroes the other three, so no fault of an earlier run stays active.
    // With n = 0 nothing fails, which is also how a run is disarmed.
    void arm(fake::Fault fault, uint64_t n)
    {
        heap.failNth = fault == fake::Fault::AllocationOnce ? n : 0;
        heap.failFromNth = fault == fake::Fault::AllocationFromThen ? n : 0;
        drive.failNth = fault == fake::Fault::CommandOnce ? n : 0;
        drive.failFromNth = fault == fake::Fault::CommandFromThen ? n : 0;
    }
    bool memory(fake::Fault fault)
    {
        return fault == fake::Fault::AllocationOnce || fault == fake::Fault::AllocationFromThen;
    }
    uint64_t used(fake::Fault fault) { return memory(fault) ? heap.allocations() : drive.commandCount(); }

    // One open on a fresh mount with allocation or command n failing (0:
    // none); its status, with what it used and whether the fault was met.
    struct Run {
        unsigned long status;
        uint64_t used;
        bool met;
    };
    Run openOnce(bool byEntry, fake::Fault fault, uint64_t n)
    {
        // Counted before prepare creates the volume, so the comparison after its deletion covers
        // the mount and the directory read as well as the open.
        const size_t before = heap.liveBlocks();
        prepare();
        // The counters restart after prepare, so n = 1 is the first allocation or command of the
        // open itself.
        heap.resetCounters();
        drive.clearLog();
        arm(fault, n);
        handle = 0;
        const unsigned long status =
            byEntry ? discfs_udfs_fopen_entry_ex(vol, &target, &handle) : open("/CDROM/DIR/TARGET", handle);
        // Taken before the close and the deletion, which could add to the counts. An allocation
        // fault is met when one has failed, a command fault when the open got as far as command n.
        Run r{status, used(fault), memory(fault) ? heap.failedAllocations() > 0 : drive.commandCount() >= n};
        // Disarmed before the cleanup, so the close and the deletion run without injected
        // failures.
        arm(fault, 0);
        if (handle)
            udfs_fclose_ex(vol, handle);
        udfs_delete_vol(vol);
        // Keeps TearDown from deleting the volume a second time.
        vol = nullptr;
        EXPECT_EQ(heap.liveBlocks(), before) << "nothing stays allocated";
        EXPECT_TRUE(heap.violations.empty() && drive.violations.empty());
        // Cleared after the check so that one run's violations aren't reported again by each later
        // run.
        heap.violations.clear();
        drive.violations.clear();
        return r;
    }
    tagDISCFS_UDFS_ENTRY target;
};

TEST_F(EntrySweeps, EachFailureGivesThePathOpensStatusAfterItsWalk)
{
    for (fake::Fault fault : {fake::Fault::AllocationOnce, fake::Fault::AllocationFromThen,
                              fake::Fault::CommandOnce, fake::Fault::CommandFromThen}) {
        const Run entry = openOnce(true, fault, 0), path = openOnce(false, fault, 0);
        ASSERT_EQ(entry.status, 0u);
        ASSERT_EQ(path.status, 0u);
        // Also keeps the unsigned subtraction below from wrapping: the path open must cost more,
        // as it has to search the directories first.
        ASSERT_GT(path.used, entry.used) << fake::faultName(fault);
        // What the path open spends before it reaches the point where the entry open starts. If it
        // used 50 commands and the entry open 8, the walk is 42, and command 1 of the entry open
        // is matched with command 43 of the path open.
        const uint64_t walk = path.used - entry.used;
        unsigned met = 0;
        for (uint64_t n = 1; n <= entry.used; ++n) {
            const Run byEntry = openOnce(true, fault, n);
            const Run byPath = openOnce(false, fault, walk + n);
            EXPECT_EQ(byEntry.status, byPath.status) << fake::faultName(fault) << ", n = " << n;
            EXPECT_TRUE(byEntry.met && byPath.met) << fake::faultName(fault) << ", n = " << n;
            // Counts the runs in which the fault became a failing status. A single fault may be
            // absorbed and the open still succeed, so only one such run is required for each kind
            // of fault.
            met += byEntry.status != 0;
        }
        EXPECT_GT(met, 0u) << fake::faultName(fault);
    }
}

} // namespace
