// discfs_cdfs_boot_catalog: the El Torito boot catalogue of the mounted
// volume. The Boot Record descriptor is found in the descriptor set of the
// session the mount read (the last one), the catalogue walked entry by entry
// within a bound of sectors and entries, and every image's size taken from
// its emulation type and cut at the next structure of the volume.
#include "el_torito.h"

#include <stdint.h>

#include <discfs/cdfs.h>
#include <discfs/eltorito.h>

#include "descriptor_set.h"
#include "device/media_refusal.h"
#include "ecma119.h"
#include "iso_alloc.h"
#include "limits.h"
#include "volume.h"

namespace dfs {
namespace iso {
namespace {

namespace be = eltorito::boot_entry;
using ecma119::vd::kSize;

// What the descriptor set tells: the boot record and the set's own sectors.
struct BootRecord {
    bool found = false;
    unsigned long sector = 0;
    unsigned long catalog = 0;
};

unsigned long findBootRecord(const unsigned char *descriptor, unsigned long sector, void *context)
{
    BootRecord *boot = static_cast<BootRecord *>(context);
    if (boot->found || descriptor[ecma119::vd::kType] != ecma119::vd::kBootRecord)
        return DFS_OK;
    if (ut_memcmp(descriptor + eltorito::brvd::kBootSystemId, eltorito::brvd::kElTorito,
                  eltorito::brvd::kElToritoLength) != 0)
        return DFS_OK; // another boot system's record
    boot->found = true;
    boot->sector = sector;
    boot->catalog = ecma119::u32le(descriptor, eltorito::brvd::kCatalogPointer);
    return DFS_OK;
}

// The volume around the catalogue: its space, the descriptor set's sectors.
struct Layout {
    unsigned long blockSize = 0;
    uint64_t volumeSectors = 0; // 2048-byte sectors of the volume space
    unsigned long setFirst = 0;
    unsigned long setLast = 0;  // the terminator
    unsigned long catalog = 0;
};

// Reads the catalogue's 32-byte entries sector by sector into `work`.
class CatalogReader {
public:
    CatalogReader(unsigned char *work, const Layout &layout) : work_(work), layout_(layout) {}

    unsigned long entry(unsigned long index, const unsigned char **e)
    {
        const unsigned long sector = index / eltorito::kEntriesPerSector;
        // A catalogue that goes on past the bound, or past the volume, does not end.
        if (sector >= kMaxBootCatalogSectors || uint64_t(layout_.catalog) + sector >= layout_.volumeSectors)
            return refuseMedium(DFS_BAD_ENTRY);
        if (sector != loaded_) {
            loaded_ = kNone;
            if (ut_readData(work_, layout_.catalog + sector, 0, kSize, kSize, kSize) != DFS_OK)
                return DFS_IO_ERROR;
            loaded_ = sector;
        }
        *e = work_ + (index % eltorito::kEntriesPerSector) * eltorito::kEntrySize;
        return DFS_OK;
    }
    // The work block is lent out (an image's first sector): read again when needed.
    unsigned char *lend()
    {
        loaded_ = kNone;
        return work_;
    }

private:
    static constexpr unsigned long kNone = ~0ul;
    unsigned char *work_;
    const Layout &layout_;
    unsigned long loaded_ = kNone;
};

// The catalogue's boot entries as they are found; the first `capacity` are
// stored for the caller, the load addresses of all are kept for the size cut.
struct Entries {
    Entries(tagDISCFS_BOOT_ENTRY *entries, unsigned long slots) : out(entries), capacity(slots) {}
    tagDISCFS_BOOT_ENTRY *out;
    unsigned long capacity;
    unsigned long count = 0;
    unsigned long rba[DISCFS_BOOT_MAX_ENTRIES];
};

// El Torito 2.1: header ID 1, key bytes 55 AA, and the sixteen words summing to 0.
bool validationEntryHolds(const unsigned char *e)
{
    namespace v = eltorito::validation;
    if (e[v::kHeaderId] != v::kHeaderIdValue || e[v::kKey55] != 0x55 || e[v::kKeyAA] != 0xAA)
        return false;
    unsigned sum = 0;
    for (unsigned i = 0; i < eltorito::kEntrySize; i += 2)
        sum += ecma119::u16le(e, i);
    return (sum & 0xFFFF) == 0;
}

// El Torito 2.2 / 2.4: a boot entry, bootable or not, of a known media type,
// whose image starts within the volume space.
unsigned long addEntry(Entries *list, const unsigned char *e, unsigned long section, unsigned platform,
                       const Layout &layout)
{
    if (e[be::kIndicator] != be::kBootable && e[be::kIndicator] != be::kNotBootable)
        return refuseMedium(DFS_BAD_ENTRY);
    const unsigned media = e[be::kMedia] & be::kMediaTypeMask;
    if (media > be::kMaxMediaType)
        return refuseMedium(DFS_BAD_ENTRY);
    if (list->count >= DISCFS_BOOT_MAX_ENTRIES)
        return refuseMedium(DFS_BAD_ENTRY);
    const unsigned long rba = ecma119::u32le(e, be::kLoadRba);
    if (rba >= layout.volumeSectors)
        return refuseMedium(DFS_BAD_ENTRY);
    list->rba[list->count] = rba;
    if (list->count < list->capacity) {
        tagDISCFS_BOOT_ENTRY &out = list->out[list->count];
        out.dwIndex = list->count;
        out.dwSection = section;
        out.bBootable = e[be::kIndicator];
        out.bPlatform = static_cast<unsigned char>(platform);
        out.bMedia = static_cast<unsigned char>(media);
        out.bSystemType = e[be::kSystemType];
        out.wLoadSegment = static_cast<unsigned short>(ecma119::u16le(e, be::kLoadSegment));
        out.wSectorCount = static_cast<unsigned short>(ecma119::u16le(e, be::kSectorCount));
        out.dwLoadRba = rba;
    }
    ++list->count;
    return DFS_OK;
}

// El Torito 2.3-2.5: section headers, each followed by its section entries,
// each of those by its extension entries; the final header (0x91) ends the
// chain. After the initial entry a zero byte where a header would be ends a
// catalogue without sections; after a header that promises more (0x90) the
// chain must go on.
unsigned long walkSections(CatalogReader &reader, Entries *list, const Layout &layout)
{
    namespace sh = eltorito::section_header;
    unsigned long index = 2; // after the validation and initial entries
    unsigned long section = 0;
    for (;;) {
        const unsigned char *e = nullptr;
        unsigned long status = reader.entry(index++, &e);
        if (status != DFS_OK)
            return status;
        const unsigned indicator = e[sh::kIndicator];
        if (indicator != sh::kMoreHeaders && indicator != sh::kFinalHeader) {
            if (section == 0 && indicator == 0)
                return DFS_OK;
            return refuseMedium(DFS_BAD_ENTRY);
        }
        ++section;
        const unsigned platform = e[sh::kPlatform];
        const unsigned long count = ecma119::u16le(e, sh::kEntryCount);
        for (unsigned long k = 0; k < count; ++k) {
            status = reader.entry(index++, &e);
            if (status != DFS_OK)
                return status;
            status = addEntry(list, e, section, platform, layout);
            if (status != DFS_OK)
                return status;
            bool more = (e[be::kMedia] & be::kExtensionFollows) != 0;
            while (more) {
                status = reader.entry(index++, &e);
                if (status != DFS_OK)
                    return status;
                if (e[eltorito::extension::kIndicator] != eltorito::extension::kIndicatorValue)
                    return refuseMedium(DFS_BAD_ENTRY);
                more = (e[eltorito::extension::kFlags] & eltorito::extension::kMoreFollow) != 0;
            }
        }
        if (indicator == sh::kFinalHeader)
            return DFS_OK;
    }
}

unsigned long walkCatalog(CatalogReader &reader, tagDISCFS_BOOT_CATALOG *catalog, Entries *list,
                          const Layout &layout)
{
    namespace v = eltorito::validation;
    const unsigned char *e = nullptr;
    unsigned long status = reader.entry(0, &e);
    if (status != DFS_OK)
        return status;
    if (!validationEntryHolds(e))
        return refuseMedium(DFS_BAD_ENTRY);
    const unsigned platform = e[v::kPlatform];
    catalog->bPlatform = static_cast<unsigned char>(platform);
    ut_memcpy(catalog->abId, e + v::kId, v::kIdLength);
    status = reader.entry(1, &e);
    if (status != DFS_OK)
        return status;
    status = addEntry(list, e, 0, platform, layout);
    if (status != DFS_OK)
        return status;
    return walkSections(reader, list, layout);
}

// The first byte of the volume's next structure after byte `start`: another
// boot image, the catalogue, a descriptor of the set, a path table or root
// directory of a descriptor the mount keeps, the end of the volume space.
class NextStructure {
public:
    NextStructure(uint64_t start) : start_(start), next_(~uint64_t(0)) {}
    void sector(uint64_t s) { bytes(s * kSize); }
    void block(uint64_t b, unsigned long blockSize) { bytes(b * blockSize); }
    void bytes(uint64_t at)
    {
        if (at > start_ && at < next_)
            next_ = at;
    }
    uint64_t at() const { return next_; }

private:
    const uint64_t start_;
    uint64_t next_;
};

void descriptorStructures(NextStructure *next, const unsigned char *d, unsigned long blockSize)
{
    namespace pvd = ecma119::pvd;
    next->block(ecma119::u32le(d, pvd::kTypeLPathTable), blockSize);
    next->block(ecma119::u32le(d, pvd::kOptionalTypeLPathTable), blockSize);
    next->block(ecma119::u32be(d, pvd::kTypeMPathTable), blockSize);
    next->block(ecma119::u32be(d, pvd::kOptionalTypeMPathTable), blockSize);
    next->block(ecma119::dr::location(d + pvd::kRootDirectoryRecord), blockSize);
}

uint64_t imageLimit(const tagCDFS_VOLUME *vol, const Layout &layout, const Entries &list, unsigned long rba)
{
    const uint64_t start = uint64_t(rba) * kSize;
    NextStructure next(start);
    for (unsigned long i = 0; i < list.count; ++i)
        next.sector(list.rba[i]);
    next.sector(layout.catalog);
    if (rba < layout.setFirst)
        next.sector(layout.setFirst);
    else if (rba < layout.setLast)
        next.sector(uint64_t(rba) + 1);
    descriptorStructures(&next, vol->pPrimary, layout.blockSize);
    for (unsigned long i = 0; i < vol->dwSupplementaryCount; ++i)
        descriptorStructures(&next, vol->pSupplementary + i * kSize, layout.blockSize);
    next.sector(layout.volumeSectors);
    return next.at() - start;
}

// A hard disk image's size: the end of the furthest partition of the master
// boot record in its first sector; without a partition table, the sectors
// the entry loads.
unsigned long hardDiskSize(unsigned char *work, const tagDISCFS_BOOT_ENTRY &e, uint64_t *size)
{
    namespace m = eltorito::mbr;
    *size = uint64_t(e.wSectorCount) * eltorito::kVirtualSector;
    if (ut_readData(work, e.dwLoadRba, 0, m::kSize, kSize, kSize) != DFS_OK)
        return DFS_IO_ERROR;
    if (work[m::kSignature] != 0x55 || work[m::kSignature + 1] != 0xAA)
        return DFS_OK;
    uint64_t end = 0;
    for (unsigned i = 0; i < m::kPartitionCount; ++i) {
        const unsigned char *p = work + m::kPartitionTable + i * m::kPartitionEntrySize;
        if (p[m::kType] == 0)
            continue;
        const uint64_t last = uint64_t(ecma119::u32le(p, m::kFirstLba)) + ecma119::u32le(p, m::kSectors);
        if (last > end)
            end = last;
    }
    if (end)
        *size = end * eltorito::kVirtualSector;
    return DFS_OK;
}

unsigned long imageSize(CatalogReader &reader, const tagDISCFS_BOOT_ENTRY &e, uint64_t *size)
{
    switch (e.bMedia) {
    case DISCFS_BOOT_FLOPPY_1200: *size = eltorito::kFloppy1200; return DFS_OK;
    case DISCFS_BOOT_FLOPPY_1440: *size = eltorito::kFloppy1440; return DFS_OK;
    case DISCFS_BOOT_FLOPPY_2880: *size = eltorito::kFloppy2880; return DFS_OK;
    case DISCFS_BOOT_HARD_DISK: return hardDiskSize(reader.lend(), e, size);
    default: *size = uint64_t(e.wSectorCount) * eltorito::kVirtualSector; return DFS_OK;
    }
}

unsigned long sizeImages(CatalogReader &reader, const tagCDFS_VOLUME *vol, const Layout &layout, Entries *list)
{
    const unsigned long stored = list->count < list->capacity ? list->count : list->capacity;
    for (unsigned long i = 0; i < stored; ++i) {
        tagDISCFS_BOOT_ENTRY &e = list->out[i];
        uint64_t size;
        const unsigned long status = imageSize(reader, e, &size);
        if (status != DFS_OK)
            return status;
        const uint64_t limit = imageLimit(vol, layout, *list, e.dwLoadRba);
        e.qwImageSize = size < limit ? size : limit;
    }
    return DFS_OK;
}

unsigned long readCatalog(tagDISCFS_BOOT_CATALOG *catalog, tagDISCFS_BOOT_ENTRY *entries, unsigned long capacity)
{
    const tagCDFS_VOLUME *vol = mounted();
    Layout layout;
    unsigned long status = logicalBlockSize(vol, &layout.blockSize);
    if (status != DFS_OK)
        return status;
    layout.volumeSectors =
        uint64_t(ecma119::both32(vol->pPrimary, ecma119::pvd::kVolumeSpaceSize)) * layout.blockSize / kSize;

    IsoBlock<unsigned char> work{IsoAlloc{}};
    if (!work.allocate(kSize))
        return DFS_NO_MEMORY;
    // The session the mount read: the last one, as the drive reports it now.
    unsigned long lastAddress = 0, sessionStart = 0;
    if (ut_getMediaInfo(nullptr, &lastAddress, &sessionStart) != DFS_OK)
        return DFS_IO_ERROR;
    BootRecord boot;
    const DescriptorVisitor find{findBootRecord, &boot};
    status = scanDescriptorSet(work.get(), sessionStart, lastAddress, find, &layout.setLast);
    if (status == DFS_BAD_VOLUME)
        return DFS_BAD_ENTRY; // the set the mount read reads differently now
    if (status != DFS_OK)
        return status;
    if (!boot.found)
        return DFS_NOT_FOUND;
    layout.setFirst = sessionStart + ecma119::vd::kSetStart;
    layout.catalog = boot.catalog;
    catalog->dwBootRecord = boot.sector;
    catalog->dwCatalog = boot.catalog;

    CatalogReader reader(work.get(), layout);
    Entries list(entries, capacity);
    status = walkCatalog(reader, catalog, &list, layout);
    if (status != DFS_OK)
        return status;
    catalog->dwEntryCount = list.count;
    return sizeImages(reader, vol, layout, &list);
}

} // namespace
} // namespace iso
} // namespace dfs

extern "C" {

// Reads the mounted volume's El Torito boot catalogue: the catalogue record
// and up to `capacity` boot entries. Returns 0; 3 (unusable logical block
// size); 5 (a malformed catalogue: validation entry, checksum, an entry of
// unknown type, more than DISCFS_BOOT_MAX_ENTRIES entries, a section chain
// that does not end within the catalogue's bound, a catalogue or image
// outside the volume); 6 (no El Torito Boot Record descriptor); 13; 14; 18.
unsigned long discfs_cdfs_boot_catalog(tagDISCFS_BOOT_CATALOG *catalog, tagDISCFS_BOOT_ENTRY *entries,
                                       unsigned long capacity)
{
    // Only the entries a catalogue can fill are touched.
    const unsigned long slots = capacity < DISCFS_BOOT_MAX_ENTRIES ? capacity : DISCFS_BOOT_MAX_ENTRIES;
    if (catalog)
        ut_memset(catalog, 0, sizeof *catalog);
    if (entries)
        ut_memset(entries, 0, slots * sizeof *entries);
    if (!catalog || (capacity && !entries) || !dfs::iso::mounted())
        return DFS_NOT_READY;
    const unsigned long status = dfs::iso::readCatalog(catalog, entries, slots);
    if (status != DFS_OK) {
        ut_memset(catalog, 0, sizeof *catalog);
        if (entries)
            ut_memset(entries, 0, slots * sizeof *entries);
    }
    return status;
}

} // extern "C"
