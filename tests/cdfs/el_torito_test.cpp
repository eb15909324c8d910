// The El Torito boot catalogue (discfs_cdfs_boot_catalog): the Boot Record
// descriptor of the mounted set, the validation entry, the initial entry,
// sections with their entries and extensions, each image's size by its
// emulation type cut at the next structure, and hostile catalogues that end
// with a status within a bounded number of reads.
#include <cctype>
#include <cstring>

#include <discfs/eltorito.h>

#include "interop/source_tree.h"
#include "iso_fixture.h"

namespace {

using isob::CatalogEntry;

constexpr uint8_t kBootable = 0x88;
constexpr uint32_t kBootDescriptor = 1; // the set: primary, boot record, terminator

class ElTorito : public IsoFixture {
protected:
    // A volume whose set holds a Boot Record descriptor, with `room` zero
    // blocks after its one file for the catalogue and the images.
    static isob::IsoImage bootable(uint32_t room)
    {
        isob::IsoBuilder b;
        b.descriptors = {isob::Descriptor::Primary, isob::Descriptor::Boot, isob::Descriptor::Terminator};
        b.root.addFile("A.TXT;1", "a");
        b.trailingBlocks = room;
        return b.build();
    }
    // The first of the zero blocks after the files.
    static uint32_t firstFree(const isob::IsoImage &img, uint32_t room)
    {
        return uint32_t(img.bytes.size() / isob::kSector) - room;
    }
    static uint32_t volumeEnd(const isob::IsoImage &img) { return uint32_t(img.bytes.size() / isob::kSector); }

    // The catalogue read with room for every entry a catalogue may hold.
    unsigned long catalog(tagDISCFS_BOOT_CATALOG *cat, std::vector<tagDISCFS_BOOT_ENTRY> *entries)
    {
        entries->assign(DISCFS_BOOT_MAX_ENTRIES, tagDISCFS_BOOT_ENTRY{});
        const unsigned long status = discfs_cdfs_boot_catalog(cat, entries->data(), DISCFS_BOOT_MAX_ENTRIES);
        entries->resize(status == 0 ? cat->dwEntryCount : 0);
        return status;
    }
};

// A master boot record with partitions (first sector, sectors); type 0x83.
std::vector<uint8_t> mbr(const std::vector<std::pair<uint32_t, uint32_t>> &partitions, bool signature = true)
{
    std::vector<uint8_t> s(isob::kSector, 0);
    for (size_t i = 0; i < partitions.size(); ++i) {
        uint8_t *p = &s[446 + 16 * i];
        p[4] = 0x83;
        isob::put731(p + 8, partitions[i].first);
        isob::put731(p + 12, partitions[i].second);
    }
    if (signature) {
        s[510] = 0x55;
        s[511] = 0xAA;
    }
    return s;
}

struct EmulationCase {
    const char *name;
    uint8_t media;
    uint16_t sectorCount;
    std::vector<uint8_t> firstSector; // the image's first sector (hard disk)
    uint32_t room;                    // blocks from the image's start to the end of the volume
    uint64_t size;
};

// Each emulation type gives its image size: the floppy's, the hard disk's
// from its partition table (the sector count without one), the sector count
// for no emulation; at most up to the end of the volume.
TEST_F(ElTorito, EachEmulationTypeGivesItsImageSize)
{
    const std::vector<EmulationCase> cases = {
        {"no emulation, 4 sectors", 0, 4, {}, 8, 2048},
        {"no emulation, 1 sector", 0, 1, {}, 8, 512},
        {"no emulation, 0 sectors", 0, 0, {}, 8, 0},
        {"no emulation, past the volume", 0, 40, {}, 3, 3 * 2048},
        {"1.2M floppy", 1, 1, {}, 600, 1228800},
        {"1.44M floppy", 2, 1, {}, 720, 1474560},
        {"2.88M floppy", 3, 1, {}, 1440, 2949120},
        {"1.44M floppy, cut at the volume's end", 2, 1, {}, 10, 10 * 2048},
        {"hard disk, furthest partition", 4, 1, mbr({{1, 100}, {200, 50}, {120, 10}}), 100, 250 * 512},
        {"hard disk without signature", 4, 3, mbr({{1, 100}}, false), 100, 3 * 512},
        {"hard disk without partitions", 4, 2, mbr({}), 100, 2 * 512},
        {"hard disk past the volume", 4, 1, mbr({{0, 0xFFFFFFFFu}}), 5, 5 * 2048},
    };
    for (const EmulationCase &t : cases) {
        isob::IsoImage img = bootable(1 + t.room);
        const uint32_t cat = firstFree(img, 1 + t.room);
        const uint32_t rba = cat + 1;
        isob::putBootCatalog(img, kBootDescriptor, cat,
                             {isob::validationEntry(0), isob::bootEntry(kBootable, t.media, rba, t.sectorCount, 0x7C0,
                                                                        t.media == 4 ? 0x83 : 0)});
        if (!t.firstSector.empty())
            std::memcpy(img.block(rba), t.firstSector.data(), t.firstSector.size());
        ASSERT_EQ(mount(img), 0u) << t.name;
        tagDISCFS_BOOT_CATALOG c;
        std::vector<tagDISCFS_BOOT_ENTRY> e;
        ASSERT_EQ(catalog(&c, &e), 0u) << t.name;
        ASSERT_EQ(e.size(), 1u) << t.name;
        EXPECT_EQ(c.dwBootRecord, img.descriptorSectors[kBootDescriptor]) << t.name;
        EXPECT_EQ(c.dwCatalog, cat) << t.name;
        EXPECT_EQ(e[0].bMedia, t.media) << t.name;
        EXPECT_EQ(e[0].bBootable, kBootable) << t.name;
        EXPECT_EQ(e[0].wLoadSegment, 0x7C0) << t.name;
        EXPECT_EQ(e[0].wSectorCount, t.sectorCount) << t.name;
        EXPECT_EQ(e[0].dwLoadRba, rba) << t.name;
        EXPECT_EQ(e[0].qwImageSize, t.size) << t.name;
        cdfs_umount();
    }
}

// The initial entry and two sections, one entry of the first followed by
// two extension entries: listed in catalogue order with their section and
// platform, each image cut at the next one; a caller with room for fewer
// entries learns how many there are.
TEST_F(ElTorito, SectionsWithSeveralEntriesAreListedInCatalogueOrder)
{
    isob::IsoImage img = bootable(12);
    const uint32_t cat = firstFree(img, 12);
    const uint32_t a = cat + 1, b = cat + 2, c = cat + 4, d = cat + 8;
    isob::putBootCatalog(img, kBootDescriptor, cat,
                         {isob::validationEntry(0, "CATALOGUE ID"), isob::bootEntry(kBootable, 0, a, 8),
                          isob::sectionHeader(0x90, 0xEF, 2, "UEFI"), isob::bootEntry(0x00, 0x20, b, 4),
                          isob::sectionExtension(true), isob::sectionExtension(false),
                          isob::bootEntry(kBootable, 0, c, 4), isob::sectionHeader(0x91, 0x01, 1),
                          isob::bootEntry(kBootable, 0, d, 64)});
    ASSERT_EQ(mount(img), 0u);
    tagDISCFS_BOOT_CATALOG k;
    std::vector<tagDISCFS_BOOT_ENTRY> e;
    ASSERT_EQ(catalog(&k, &e), 0u);
    EXPECT_EQ(k.dwEntryCount, 4u);
    EXPECT_EQ(k.bPlatform, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(k.abId), 12), "CATALOGUE ID");
    ASSERT_EQ(e.size(), 4u);
    const uint32_t rbas[] = {a, b, c, d};
    const uint32_t sections[] = {0, 1, 1, 2};
    const uint8_t platforms[] = {0, 0xEF, 0xEF, 1};
    const uint64_t sizes[] = {2048, 2048, 2048, 4 * 2048}; // cut at b, c, d and the volume's end
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].dwIndex, i);
        EXPECT_EQ(e[i].dwSection, sections[i]) << i;
        EXPECT_EQ(e[i].bPlatform, platforms[i]) << i;
        EXPECT_EQ(e[i].dwLoadRba, rbas[i]) << i;
        EXPECT_EQ(e[i].qwImageSize, sizes[i]) << i;
    }
    EXPECT_EQ(e[1].bBootable, 0u);
    EXPECT_EQ(e[1].bMedia, 0u) << "the extension bit is not the media type";

    tagDISCFS_BOOT_ENTRY two[3];
    std::memset(two, 0x5A, sizeof two);
    ASSERT_EQ(discfs_cdfs_boot_catalog(&k, two, 2), 0u);
    EXPECT_EQ(k.dwEntryCount, 4u);
    EXPECT_EQ(two[1].dwLoadRba, b);
    EXPECT_EQ(two[1].qwImageSize, 2048u);
    EXPECT_EQ(two[2].dwIndex, 0x5A5A5A5Au) << "beyond the capacity nothing is written";
    ASSERT_EQ(discfs_cdfs_boot_catalog(&k, nullptr, 0), 0u);
    EXPECT_EQ(k.dwEntryCount, 4u);
}

// An image is cut at the structures that follow it on the volume: the
// catalogue, the path table, the root directory, a descriptor of the set.
TEST_F(ElTorito, AnImageEndsAtTheNextStructureOfTheVolume)
{
    isob::IsoImage img = bootable(4);
    const uint32_t cat = firstFree(img, 4);
    const uint32_t pathTable = img.pathTableBlock, root = img.dirBlock.at("/");
    ASSERT_LT(pathTable, root);
    const uint32_t terminator = img.descriptorSectors.back();
    struct {
        const char *name;
        uint32_t rba;
        uint64_t size;
    } cases[] = {
        {"before the catalogue", cat - 1, 2048},
        {"before the path table", pathTable - 1, 2048},
        {"before the root directory", root - 1, 2048 * (root - (root - 1))},
        {"on the primary descriptor", 16, 2048},
        {"in the system area", 0, 16 * 2048},
        {"on the terminator", terminator, 2048 * (pathTable - terminator)},
    };
    for (const auto &t : cases) {
        isob::IsoImage copy = img;
        isob::putBootCatalog(copy, kBootDescriptor, cat,
                             {isob::validationEntry(0), isob::bootEntry(kBootable, 2, t.rba, 1)});
        ASSERT_EQ(mount(copy), 0u) << t.name;
        tagDISCFS_BOOT_CATALOG c;
        std::vector<tagDISCFS_BOOT_ENTRY> e;
        ASSERT_EQ(catalog(&c, &e), 0u) << t.name;
        ASSERT_EQ(e.size(), 1u) << t.name;
        EXPECT_EQ(e[0].qwImageSize, t.size) << t.name;
        cdfs_umount();
    }
}

using Entries = std::vector<CatalogEntry>;

struct HostileCase {
    const char *name;
    // Changes the entries of a good catalogue at block `cat`; returns the
    // block the catalogue is written at and the Boot Record points to.
    std::function<uint32_t(isob::IsoImage &, uint32_t cat, Entries &)> change;
    unsigned long status;
    uint32_t pointer = 0; // when not 0: the Boot Record points here instead
};

// Header entries 0x90 of no entries from the catalogue's start to `end`.
void chainWithoutEnd(Entries &e, uint32_t cat, uint32_t end)
{
    e.resize(2);
    while (e.size() < size_t(end - cat) * 64)
        e.push_back(isob::sectionHeader(0x90, 0, 0));
}

// Malformed catalogues end with status 5, within the catalogue's bound of
// sectors; without an El Torito Boot Record the status is 6. The outputs
// are cleared.
TEST_F(ElTorito, HostileCataloguesEndWithAStatus)
{
    const uint32_t room = 40;
    const std::vector<HostileCase> cases = {
        {"bad checksum", [](isob::IsoImage &, uint32_t cat, Entries &e) { e[0][4] ^= 1; return cat; }, DFS_BAD_ENTRY},
        {"header ID 2",
         [](isob::IsoImage &, uint32_t cat, Entries &e) {
             e[0][0] = 2;
             e[0][28] -= 1; // the checksum still holds
             return cat;
         },
         DFS_BAD_ENTRY},
        {"key bytes", [](isob::IsoImage &, uint32_t cat, Entries &e) { std::swap(e[0][30], e[0][31]); return cat; },
         DFS_BAD_ENTRY},
        {"boot indicator 0x44", [](isob::IsoImage &, uint32_t cat, Entries &e) { e[1][0] = 0x44; return cat; },
         DFS_BAD_ENTRY},
        {"media type 5", [](isob::IsoImage &, uint32_t cat, Entries &e) { e[1][1] = 5; return cat; }, DFS_BAD_ENTRY},
        {"initial image past the volume",
         [](isob::IsoImage &img, uint32_t cat, Entries &e) {
             isob::put731(&e[1][8], volumeEnd(img));
             return cat;
         },
         DFS_BAD_ENTRY},
        {"section image past the volume",
         [](isob::IsoImage &img, uint32_t cat, Entries &e) {
             e.push_back(isob::sectionHeader(0x91, 0, 1));
             e.push_back(isob::bootEntry(kBootable, 0, volumeEnd(img) + 100, 4));
             return cat;
         },
         DFS_BAD_ENTRY},
        {"catalogue past the volume", [](isob::IsoImage &, uint32_t cat, Entries &) { return cat; }, DFS_BAD_ENTRY,
         0xFFFFFFF0u},
        {"a chain through the bound of sectors",
         [](isob::IsoImage &, uint32_t cat, Entries &e) {
             chainWithoutEnd(e, cat, cat + room);
             return cat;
         },
         DFS_BAD_ENTRY},
        {"a chain off the volume's end",
         [](isob::IsoImage &img, uint32_t, Entries &e) {
             const uint32_t at = volumeEnd(img) - 2;
             chainWithoutEnd(e, at, at + 2);
             return at;
         },
         DFS_BAD_ENTRY},
        {"a section chain that stops at 0x90",
         [](isob::IsoImage &, uint32_t cat, Entries &e) {
             e.push_back(isob::sectionHeader(0x90, 0, 0));
             return cat;
         },
         DFS_BAD_ENTRY},
        {"a missing extension entry",
         [](isob::IsoImage &, uint32_t cat, Entries &e) {
             e.push_back(isob::sectionHeader(0x91, 0, 1));
             e.push_back(isob::bootEntry(kBootable, 0x20, cat, 4));
             e.push_back(isob::bootEntry(kBootable, 0, cat, 4));
             return cat;
         },
         DFS_BAD_ENTRY},
        {"an unknown entry after the initial one",
         [](isob::IsoImage &, uint32_t cat, Entries &e) {
             e.push_back(isob::bootEntry(kBootable, 0, cat, 4));
             return cat;
         },
         DFS_BAD_ENTRY},
        {"more entries than the cap",
         [](isob::IsoImage &, uint32_t cat, Entries &e) {
             e.push_back(isob::sectionHeader(0x91, 0, DISCFS_BOOT_MAX_ENTRIES));
             for (int i = 0; i < DISCFS_BOOT_MAX_ENTRIES; ++i)
                 e.push_back(isob::bootEntry(kBootable, 0, cat, 4));
             return cat;
         },
         DFS_BAD_ENTRY},
        {"another boot system",
         [](isob::IsoImage &img, uint32_t cat, Entries &) {
             std::memcpy(img.descriptor(kBootDescriptor) + 7, "OTHER", 5);
             return cat;
         },
         DFS_NOT_FOUND},
    };
    for (const HostileCase &t : cases) {
        isob::IsoImage img = bootable(room);
        const uint32_t cat = firstFree(img, room);
        Entries entries = {isob::validationEntry(0), isob::bootEntry(kBootable, 0, cat + 1, 4)};
        const uint32_t at = t.change(img, cat, entries);
        isob::putBootCatalog(img, kBootDescriptor, at, entries);
        if (t.pointer)
            isob::put731(img.descriptor(kBootDescriptor) + 71, t.pointer);
        ASSERT_EQ(mount(img), 0u) << t.name;
        tagDISCFS_BOOT_CATALOG c;
        std::memset(&c, 0x5A, sizeof c);
        tagDISCFS_BOOT_ENTRY e[2];
        std::memset(e, 0x5A, sizeof e);
        EXPECT_EQ(discfs_cdfs_boot_catalog(&c, e, 2), t.status) << t.name;
        const tagDISCFS_BOOT_CATALOG zero{};
        EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0) << t.name << ": cleared";
        EXPECT_EQ(e[0].dwLoadRba, 0u) << t.name << ": cleared";
        EXPECT_LE(drive.commandCount(), 2 + 3 + 16u) << t.name << ": the media query, the set, 16 catalogue sectors";
        cdfs_umount();
    }
}

TEST_F(ElTorito, WithoutBootRecordOrMountTheStatusSays)
{
    tagDISCFS_BOOT_CATALOG c;
    tagDISCFS_BOOT_ENTRY e;
    EXPECT_EQ(discfs_cdfs_boot_catalog(&c, &e, 1), unsigned(DFS_NOT_READY)) << "not mounted";
    isob::IsoBuilder b;
    b.root.addFile("A.TXT;1", "a");
    ASSERT_EQ(mount(b), 0u);
    EXPECT_EQ(discfs_cdfs_boot_catalog(&c, &e, 1), unsigned(DFS_NOT_FOUND));
    EXPECT_EQ(discfs_cdfs_boot_catalog(nullptr, &e, 1), unsigned(DFS_NOT_READY));
    EXPECT_EQ(discfs_cdfs_boot_catalog(&c, nullptr, 1), unsigned(DFS_NOT_READY));
}

// The Boot Record is looked for in the session the mount read: a second
// session's set, at its own start.
TEST_F(ElTorito, TheBootRecordOfTheLastSessionIsRead)
{
    isob::IsoBuilder b;
    b.sessionStart = 300;
    b.descriptors = {isob::Descriptor::Primary, isob::Descriptor::Boot, isob::Descriptor::Terminator};
    b.root.addFile("A.TXT;1", "a");
    b.trailingBlocks = 4;
    isob::IsoImage img = b.build();
    const uint32_t cat = img.baseSector + firstFree(img, 4);
    isob::putBootCatalog(img, kBootDescriptor, cat, {isob::validationEntry(0), isob::bootEntry(kBootable, 0, cat + 1, 4)});
    ASSERT_EQ(mount(img), 0u);
    tagDISCFS_BOOT_CATALOG c;
    std::vector<tagDISCFS_BOOT_ENTRY> e;
    ASSERT_EQ(catalog(&c, &e), 0u);
    EXPECT_EQ(c.dwBootRecord, 317u);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].dwLoadRba, cat + 1);
}

// Every allocation and command of the catalogue read fails in turn: 13 or
// 14, nothing left allocated; the run without a fault reads the catalogue.
TEST_F(ElTorito, FailureSweepOverTheCatalogueRead)
{
    isob::IsoImage img = bootable(110);
    const uint32_t cat = firstFree(img, 110);
    isob::putBootCatalog(img, kBootDescriptor, cat,
                         {isob::validationEntry(0), isob::bootEntry(kBootable, 4, cat + 1, 1),
                          isob::sectionHeader(0x91, 0xEF, 1), isob::bootEntry(kBootable, 0, cat + 102, 4)});
    std::vector<uint8_t> first = mbr({{1, 100}});
    std::memcpy(img.block(cat + 1), first.data(), first.size());
    img.load(drive);
    fake::SweepCase c;
    c.setup = [&] { ASSERT_EQ(cdfs_mount(&table), 0u); };
    c.run = [&] {
        tagDISCFS_BOOT_CATALOG k;
        tagDISCFS_BOOT_ENTRY e[2];
        const unsigned long status = discfs_cdfs_boot_catalog(&k, e, 2);
        if (status == 0 && (k.dwEntryCount != 2 || e[0].qwImageSize != 101 * 512 || e[1].qwImageSize != 2048))
            return uint32_t(0xBAD);
        return uint32_t(status);
    };
    c.cleanup = [] { cdfs_umount(); };
    // A failed Read Capacity leaves the last address unknown: the set is read all the same.
    c.allowed = {DFS_IO_ERROR, DFS_NO_MEMORY, DFS_OK};
    const fake::SweepReport report = fake::fullSweep(drive, heap, c);
    EXPECT_SWEEP_OK(report);
    EXPECT_GE(report.runs, 6u) << "an allocation, the media query, the set, the catalogue, the image's first sector";
}

// ---- Images made by xorriso and genisoimage ----

// One boot file of a maker's tree and the entry expected for it.
struct BootFile {
    const char *name;          // in the source tree; BOOT.IMG-like in the 8-bit tree
    std::vector<uint8_t> data;
    uint8_t media;
    uint64_t size;             // the expected image size
    uint8_t platform;
};

struct MakerCase {
    const char *name;
    std::vector<std::string> argv; // the image maker up to the output option
    std::vector<BootFile> boot;    // in catalogue order
};

std::string upper(const std::string &s)
{
    std::string u = s;
    for (char &c : u)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// The catalogue each maker writes: one bootable entry per boot file, whose
// load address is the boot file's first block, whose bytes (read from the
// medium at the load address for the image's size) begin with the file's.
TEST_F(ElTorito, CataloguesOfXorrisoAndGenisoimageRead)
{
    const std::vector<uint8_t> small = interop::patternBytes(5000, 3);
    std::vector<uint8_t> disk = interop::patternBytes(64 * 512, 4);
    std::memcpy(disk.data(), mbr({{1, 63}}).data(), 512);
    const std::vector<MakerCase> cases = {
        {"xorriso no emulation",
         {"xorriso", "-as", "mkisofs", "-b", "boot.img", "-c", "boot.cat", "-no-emul-boot", "-boot-load-size", "4"},
         {{"boot.img", small, DISCFS_BOOT_NO_EMULATION, 2048, 0}}},
        {"xorriso floppy",
         {"xorriso", "-as", "mkisofs", "-b", "boot.img", "-c", "boot.cat"},
         {{"boot.img", interop::patternBytes(1474560, 5), DISCFS_BOOT_FLOPPY_1440, 1474560, 0}}},
        {"xorriso hard disk",
         {"xorriso", "-as", "mkisofs", "-b", "boot.img", "-hard-disk-boot", "-c", "boot.cat"},
         {{"boot.img", disk, DISCFS_BOOT_HARD_DISK, 64 * 512, 0}}},
        {"xorriso BIOS and EFI sections",
         {"xorriso", "-as", "mkisofs", "-b", "boot.img", "-c", "boot.cat", "-no-emul-boot", "-boot-load-size", "4",
          "-eltorito-alt-boot", "-e", "efi.img", "-no-emul-boot"},
         {{"boot.img", small, DISCFS_BOOT_NO_EMULATION, 2048, 0},
          {"efi.img", interop::patternBytes(20480, 6), DISCFS_BOOT_NO_EMULATION, 20480, 0xEF}}},
        {"genisoimage no emulation",
         {"genisoimage", "-eltorito-boot", "boot.img", "-eltorito-catalog", "boot.cat", "-no-emul-boot",
          "-boot-load-size", "4"},
         {{"boot.img", small, DISCFS_BOOT_NO_EMULATION, 2048, 0}}},
    };
    for (const MakerCase &t : cases) {
        interop::ScratchDir dir("eltorito");
        for (const BootFile &b : t.boot)
            interop::writeFile(dir / "src" / b.name, b.data);
        interop::writeFile(dir / "src" / "readme.txt", interop::patternBytes(3000, 4));
        std::vector<std::string> argv = t.argv;
        for (const std::string &a : {std::string("-o"), (dir / "boot.iso").string(), (dir / "src").string()})
            argv.push_back(a);
        interop::make(argv, dir / "log");
        if (HasFatalFailure())
            return;
        const std::vector<uint8_t> iso = interop::readFile(dir / "boot.iso");
        drive.setImage(iso);
        ASSERT_EQ(cdfs_mount(&table), 0u) << t.name;
        tagDISCFS_BOOT_CATALOG c;
        std::vector<tagDISCFS_BOOT_ENTRY> e;
        ASSERT_EQ(catalog(&c, &e), 0u) << t.name;
        ASSERT_EQ(e.size(), t.boot.size()) << t.name;
        for (size_t i = 0; i < e.size(); ++i) {
            const BootFile &b = t.boot[i];
            EXPECT_EQ(e[i].bBootable, kBootable) << t.name << " " << b.name;
            EXPECT_EQ(e[i].bMedia, b.media) << t.name << " " << b.name;
            EXPECT_EQ(e[i].bPlatform, b.platform) << t.name << " " << b.name;
            EXPECT_EQ(e[i].qwImageSize, b.size) << t.name << " " << b.name;
            // The boot file of the tree lies at the load address.
            tagCDFS_FILE *f = nullptr;
            ASSERT_EQ(cdfs_fopen(("/CDROM/" + upper(b.name)).c_str(), &f), 0u) << t.name << " " << b.name;
            EXPECT_EQ(f->pExtents[0].dwLocation, e[i].dwLoadRba) << t.name << " " << b.name;
            cdfs_fclose(f);
            const uint64_t at = uint64_t(e[i].dwLoadRba) * 2048;
            ASSERT_LE(at + e[i].qwImageSize, iso.size()) << t.name;
            const size_t common = size_t(std::min<uint64_t>(e[i].qwImageSize, b.data.size()));
            EXPECT_TRUE(std::equal(b.data.begin(), b.data.begin() + long(common), iso.begin() + long(at)))
                << t.name << " " << b.name;
        }
        cdfs_umount();
    }
}

} // namespace
