// The tables behind type 2 partition maps, loaded at mount: the metadata
// file's allocation descriptors (UDF 2.2.13), the Virtual Allocation Table
// (UDF 2.2.11) and the sparing table (UDF 2.2.12).
#include <stdint.h>
#include <string.h>

#include <discfs/udfs.h>

#include "udfs/translation.h"
#include "udfs/volume_internal.h"

using namespace ecma167;

namespace dfs {
namespace udf {

namespace {

constexpr unsigned long kMinEntryBuffer = 220;


struct EntryLayout {
    unsigned long lengthEA, lengthAD;
    unsigned long adStart; // 176 or 216, plus L_EA
    uint64_t end;          // adStart + L_AD
    unsigned adType;
};

bool isFileEntry(unsigned id) { return id == kFileEntry || id == kExtendedFileEntry; }

EntryLayout layoutOf(const unsigned char *e)
{
    const bool extended = u16(e, tag::kIdentifier) == kExtendedFileEntry;
    EntryLayout l;
    l.lengthEA = u32(e, extended ? efe::kLengthOfExtendedAttributes : fe::kLengthOfExtendedAttributes);
    l.lengthAD = u32(e, extended ? efe::kLengthOfAllocationDescriptors : fe::kLengthOfAllocationDescriptors);
    const uint64_t start = static_cast<uint64_t>(extended ? efe::kFixedSize : fe::kFixedSize) + l.lengthEA;
    l.end = start + l.lengthAD;
    l.adStart = start > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<unsigned long>(start);
    l.adType = u16(e, icb::kFlags) & icb::kAdTypeMask;
    return l;
}

bool ensure(DescBuffer &buf, unsigned long bytes) { return buf.size() >= bytes || buf.resize(bytes); }

unsigned long logicalBlockOf(const unsigned char *ad, unsigned adType)
{
    return static_cast<unsigned long>(rangeOf(ad, adType, 0).block);
}

// The walk over the VAT entry's allocation descriptors: the descriptor area
// of the entry in `buf`, refilled from each Allocation Extent Descriptor in
// turn, and the VAT bytes read so far into `record` from offset 4 on.
struct VatWalk {
    VatWalk(CUdfsVol *v, DescBuffer &buf, const EntryLayout &l, unsigned p, unsigned char *r, uint64_t information)
        : vol(v), e(l), partition(p), size(allocation::size(l.adType)), window(l.lengthAD - l.lengthAD % size),
          area(buf.data() + l.adStart), count(window / size), list(HelperAlloc{v->m_pHelper}),
          aed(HelperAlloc{v->m_pHelper}), record(r), remaining(information), limit(vatrec::kFile + information)
    {
    }
    CUdfsVol *vol;
    const EntryLayout &e;
    unsigned partition;
    unsigned long size, window;
    unsigned char *area;
    unsigned long count, i = 0;
    HelperBlock<tagExtentAd> list;
    HelperBlock<tagExtentAd> aed;
    unsigned long aedN = 0, aedOffset = 0, aedLeft = 0;
    unsigned inARow = 0, total = 0;
    unsigned char *record;
    uint64_t remaining, at = vatrec::kFile;
    const uint64_t limit;
};

// Refills the descriptor area from the current Allocation Extent Descriptor.
unsigned long refillFromAed(VatWalk &w)
{
    const unsigned long n = w.aedLeft < w.window ? w.aedLeft : w.window;
    memset(w.area, 0, w.window);
    const unsigned long status =
        w.vol->m_pHelper->ReadData(w.area, w.aed.get(), w.aedN, w.aedOffset, n, w.vol->m_dwBlockSize);
    if (status != DFS_OK)
        return status;
    w.aedOffset += n;
    w.aedLeft -= n;
    w.count = n / w.size;
    w.i = 0;
    return DFS_OK;
}

// Reads the recorded extent `ad` of `len` bytes into the record, no further
// than the Information Length.
unsigned long readRecordedExtent(VatWalk &w, const unsigned char *ad, unsigned long len)
{
    w.inARow = 0;
    unsigned long n = 0;
    unsigned long status = translateInto(*w.vol, ad, w.e.adType, static_cast<unsigned short>(w.partition), w.list, n);
    if (status != DFS_OK)
        return status;
    const uint64_t want = len < w.remaining ? len : w.remaining;
    const unsigned long chunk = static_cast<unsigned long>(w.at + want <= w.limit ? want : w.limit - w.at);
    status = w.vol->m_pHelper->ReadData(w.record + w.at, w.list.get(), n, 0, chunk, w.vol->m_dwBlockSize);
    if (status != DFS_OK)
        return status;
    w.at += chunk;
    w.remaining -= want;
    return DFS_OK;
}

// Follows the continuation `ad` to its Allocation Extent Descriptor, whose
// descriptors lie inside the one logical block of the extent; the next
// refill reads them.
unsigned long enterAed(VatWalk &w, const unsigned char *ad)
{
    if (++w.inARow > kMaxAedInARow || ++w.total > kMaxAedPerWalk)
        return dfs::refuseMedium(DFS_UNUSABLE);
    unsigned long status = translateInto(*w.vol, ad, w.e.adType, static_cast<unsigned short>(w.partition), w.aed, w.aedN);
    if (status != DFS_OK)
        return status;
    unsigned char header[aed::kHeaderSize];
    memset(header, 0, sizeof header);
    status = w.vol->m_pHelper->ReadData(header, w.aed.get(), w.aedN, 0, sizeof header, w.vol->m_dwBlockSize);
    if (status != DFS_OK)
        return status;
    unsigned long headerLen = sizeof header;
    status = w.vol->CheckVDTag(reinterpret_cast<tagVolStructDesc *>(header), logicalBlockOf(ad, w.e.adType),
                               &headerLen);
    if ((status != DFS_OK && status != DFS_SIZE_RANGE) ||
        u16(header, tag::kIdentifier) != kAllocationExtentDescriptor)
        return dfs::refuseMedium(DFS_WRONG_TAG_ID);
    const unsigned long lengthAD = u32(header, aed::kLengthOfAllocationDescriptors);
    if (static_cast<uint64_t>(aed::kHeaderSize) + lengthAD > logicalBlockSize(logicalVolumeInUse(w.vol)))
        return dfs::refuseMedium(DFS_UNUSABLE);
    w.aedLeft = lengthAD - lengthAD % w.size;
    w.aedOffset = aed::kHeaderSize;
    w.count = w.i = 0;
    return DFS_OK;
}

// Reads the VAT file described by the entry in `buf` into `record` from
// offset 4 on, following Allocation Extent Descriptors. Allocated or not, an
// unrecorded extent reads as zeros: the bytes stay zero and the data after
// it keeps its place in the file.
unsigned long readVatExtents(CUdfsVol *vol, DescBuffer &buf, const EntryLayout &e, unsigned partition,
                             unsigned char *record, uint64_t information)
{
    VatWalk w(vol, buf, e, partition, record, information);
    while (w.remaining != 0) {
        unsigned long status = DFS_OK;
        if (w.i == w.count) {
            if (w.aedLeft == 0 || w.window == 0)
                break;
            status = refillFromAed(w);
            if (status != DFS_OK)
                return status;
            continue;
        }
        const unsigned char *ad = w.area + w.i * w.size;
        ++w.i;
        const unsigned long field = u32(ad, allocation::kExtentLength);
        const unsigned long len = extent::length(field);
        if (len == 0)
            break;
        const unsigned type = extent::type(field);
        if (type == extent::kRecorded) {
            status = readRecordedExtent(w, ad, len);
        } else if (type != extent::kNextExtent) {
            w.inARow = 0;
            if (w.remaining <= len)
                break;
            w.remaining -= len;
            w.at += len;
        } else {
            status = enterAed(w, ad);
        }
        if (status != DFS_OK)
            return status;
    }
    return DFS_OK;
}

// Reads the descriptor at the last sector recorded `S` into `buf` and finds
// the Partition Descriptor of the virtual map's partition. Returns 0, the
// status of the media query or the read, 14 or 18.
unsigned long readVatCandidate(CUdfsVol *vol, DescBuffer &buf, unsigned partition, DescSource &at, long &index)
{
    unsigned long S = 0;
    unsigned long status = vol->m_pHelper->GetLastSectorRecorded(&S);
    if (status != DFS_OK)
        return status;
    at = DescSource{S, nullptr, 0};
    status = readDescriptor(vol, buf, at);
    if (status != DFS_OK)
        return status;
    index = findPartitionDescriptor(vol, partition);
    if (index < 0)
        return dfs::refuseMedium(DFS_UNUSABLE);
    if (static_cast<unsigned long>(index) >= vol->m_dwPartDescN)
        return DFS_NOT_READY;
    return DFS_OK;
}

// The entry in `buf` is a File Entry or Extended File Entry of file type
// 248 whose allocation descriptors lie inside its one logical block; `buf`
// is read again to hold them all. Stores the entry's layout in `e`.
unsigned long checkVatEntry(CUdfsVol *vol, DescBuffer &buf, const DescSource &at, EntryLayout &e)
{
    if (u8(buf.data(), icb::kFileType) != icb::kFileTypeVat || !isFileEntry(u16(buf.data(), tag::kIdentifier)))
        return dfs::refuseMedium(DFS_UNUSABLE);
    e = layoutOf(buf.data());
    // An ICB entry occupies one logical block.
    if (e.end > logicalBlockSize(logicalVolumeInUse(vol)))
        return dfs::refuseMedium(DFS_UNUSABLE);
    if (buf.size() < e.end) {
        if (!buf.resize(static_cast<unsigned long>(e.end)))
            return DFS_NO_MEMORY;
        const unsigned long status = readDescriptor(vol, buf, at);
        if (status != DFS_OK)
            return status;
        const EntryLayout again = layoutOf(buf.data());
        if (again.end != e.end || again.adType != e.adType)
            return dfs::refuseMedium(DFS_UNUSABLE);
    }
    if (e.adType > icb::kAdEmbedded)
        return dfs::refuseMedium(DFS_UNUSABLE);
    return DFS_OK;
}

// Copies a VAT embedded in its entry into `record` from offset 4 on; `n` is
// its length.
unsigned long copyEmbeddedVat(const DescBuffer &buf, const EntryLayout &e, HelperBlock<unsigned char> &record,
                              uint64_t &n)
{
    n = e.lengthAD;
    if (!record.allocate(e.lengthAD + vatrec::kFile))
        return DFS_NO_MEMORY;
    memset(record.get(), 0, e.lengthAD + vatrec::kFile);
    memcpy(record.get() + vatrec::kFile, buf.data() + e.adStart, e.lengthAD);
    return DFS_OK;
}

// Reads a VAT recorded in extents into `record` from offset 4 on; `n` is its
// Information Length, bounded by the medium.
unsigned long readRecordedVat(CUdfsVol *vol, DescBuffer &buf, const EntryLayout &e, unsigned partition,
                              HelperBlock<unsigned char> &record, uint64_t &n)
{
    n = u64(buf.data(), fe::kInformationLength);
    const uint64_t medium = (static_cast<uint64_t>(vol->m_dwLastSector) + 1) * vol->m_dwBlockSize;
    if (n > kMaxVatBytes || (vol->m_dwLastSector != kUnknownLastSector && n > medium))
        return dfs::refuseMedium(DFS_UNUSABLE);
    const unsigned long bytes = static_cast<unsigned long>(n) + vatrec::kFile;
    if (!record.allocate(bytes))
        return DFS_NO_MEMORY;
    memset(record.get(), 0, bytes);
    return readVatExtents(vol, buf, e, partition, record.get(), n);
}

// UDF 2.2.11 header: its length (152 + L_IU), L_IU, then the entries. Fills
// in the record's entry count, header words and partition index.
unsigned long completeVatRecord(unsigned char *r, uint64_t n, long index)
{
    const unsigned long headerLength = u16(r, vatrec::kFile + vat::kHeaderLength);
    const unsigned long lengthIU = u16(r, vatrec::kFile + vat::kImplementationUseLength);
    if (n < vat::kMinimumHeader || headerLength < vat::kMinimumHeader || headerLength > n ||
        headerLength != vat::kMinimumHeader + lengthIU || lengthIU % vat::kEntrySize != 0)
        return dfs::refuseMedium(DFS_UNUSABLE);
    osSetDWORD(r + vatrec::kEntryCount, static_cast<unsigned long>((n - headerLength) / vat::kEntrySize));
    osSetWORD(r + vatrec::kWords, static_cast<unsigned short>(lengthIU / vat::kEntrySize));
    osSetWORD(r + vatrec::kPartitionIndex, static_cast<unsigned short>(index));
    return DFS_OK;
}

} // namespace

const unsigned char *findPartitionMap(const tagLogicalVolDesc *lvd, MapKind kind)
{
    const char *text = kind == MapKind::Metadata ? pmap::kMetadata
                       : kind == MapKind::Virtual ? pmap::kVirtual
                                                  : pmap::kSparable;
    const unsigned long textLength = strlen(text);
    return walkPartitionMaps(lvd, [&](unsigned long, const unsigned char *m, unsigned long length) {
        return m[pmap::kType] == pmap::kType2 && length == pmap::kType2Length &&
               memcmp(m + pmap::kTypeIdentifierText, text, textLength) == 0;
    });
}

// UDF 2.2.10: the metadata partition is read through the metadata file's
// allocation descriptors; the partition it lies on is renumbered 0 so that
// file structures naming reference 0 find it. Returns 0, a status of the
// mapping, the read or the tag check, 14, or 15.
unsigned long setUpMetadataPartition(CUdfsVol *vol, DescBuffer &buf)
{
    unsigned char *pd0 = vol->m_ppPartDesc[0];
    const unsigned long access = u32(pd0, pd::kAccessType);
    // Only pseudo-overwritable, read-only and overwritable partitions carry
    // a metadata partition.
    if (access == pd::kAccessWriteOnce || access == pd::kAccessRewritable || access > pd::kAccessOverwritable)
        return DFS_OK;
    const tagLogicalVolDesc *lv = logicalVolumeInUse(vol);
    const unsigned char *map = findPartitionMap(lv, MapKind::Metadata);
    if (!map)
        return dfs::refuseMedium(DFS_UNUSABLE);
    if (!ensure(buf, kMinEntryBuffer))
        return DFS_NO_MEMORY;

    const unsigned long location = u32(map, pmap::kMetadataFileLocation);
    const BlockRange file{extent::length(buf.size()), location, u16(map, pmap::kPartitionNumber)};
    const Translation t = translate(vol, file);
    if (t.status != DFS_OK)
        return t.status;
    unsigned long status =
        readCheckedDescriptor(vol, buf, DescSource{t.extents.data()[0].dwLocation, nullptr, 0}, location);
    if (status != DFS_OK)
        return status;
    const unsigned char *e = buf.data();
    if (u8(e, icb::kFileType) != icb::kFileTypeMetadata || !isFileEntry(u16(e, tag::kIdentifier)))
        return dfs::refuseMedium(DFS_UNUSABLE);
    const EntryLayout l = layoutOf(e);
    const uint64_t checked = tag::kSize + static_cast<uint64_t>(u16(e, tag::kCrcLength));
    if (l.end > buf.size() || l.end > checked)
        return dfs::refuseMedium(DFS_UNUSABLE);

    vol->m_pMetaADs = static_cast<tagShortAd *>(vol->m_pHelper->Malloc(l.lengthAD));
    if (!vol->m_pMetaADs)
        return DFS_NO_MEMORY;
    memcpy(vol->m_pMetaADs, e + l.adStart, l.lengthAD);
    vol->m_dwMetaADN = l.lengthAD / sizeof(tagShortAd);
    osSetWORD(pd0 + pd::kPartitionNumber, 0);
    return DFS_OK;
}

// UDF 2.2.11: the VAT is the file whose entry (file type 248) is the last
// sector recorded. Returns 0, the status of the media query, a read, the
// mapping or the tag check, 14, 15, 16 (a continuation that is not an
// Allocation Extent Descriptor) or 18 (the VAT's partition index).
unsigned long setUpVirtualPartition(CUdfsVol *vol, DescBuffer &buf)
{
    const unsigned char *map = findPartitionMap(logicalVolumeInUse(vol), MapKind::Virtual);
    if (!map)
        return DFS_OK;
    if (!ensure(buf, kMinEntryBuffer))
        return DFS_NO_MEMORY;
    const unsigned partition = u16(map, pmap::kPartitionNumber);
    DescSource at{0, nullptr, 0};
    long index = 0;
    unsigned long status = readVatCandidate(vol, buf, partition, at, index);
    if (status != DFS_OK)
        return status;
    const unsigned long location = at.sector - u32(vol->m_ppPartDesc[index], pd::kStartingLocation);
    status = checkReadDescriptor(vol, buf, at, location);
    if (status != DFS_OK)
        return status;
    EntryLayout e{};
    status = checkVatEntry(vol, buf, at, e);
    if (status != DFS_OK)
        return status;

    HelperBlock<unsigned char> record(HelperAlloc{vol->m_pHelper});
    uint64_t n = 0;
    status = e.adType == icb::kAdEmbedded ? copyEmbeddedVat(buf, e, record, n)
                                          : readRecordedVat(vol, buf, e, partition, record, n);
    if (status != DFS_OK)
        return status;
    status = completeVatRecord(record.get(), n, index);
    if (status != DFS_OK)
        return status;
    vol->m_pVAT = record.release();
    return DFS_OK;
}

// UDF 2.2.12: the first sparing table of the sparable map. Returns 0, the
// read status or the tag check's (3 included), 14, or 15.
unsigned long setUpSparablePartition(CUdfsVol *vol, DescBuffer &)
{
    const unsigned char *map = findPartitionMap(logicalVolumeInUse(vol), MapKind::Sparable);
    if (!map)
        return DFS_OK;
    const unsigned long Z = u32(map, pmap::kSparingTableSize);
    const unsigned long packet = u16(map, pmap::kSparablePacketLength);
    const unsigned long largest = sparing::kMapEntries + sparing::kMapEntrySize * kMaxSparingEntries;
    if (Z < sparing::kMapEntries || Z > largest || packet == 0)
        return dfs::refuseMedium(DFS_UNUSABLE);
    const unsigned long location = u32(map, pmap::kSparingTableLocation);
    CUdfsHelper *h = vol->m_pHelper;
    HelperBlock<unsigned char> record(HelperAlloc{h});
    if (!record.allocate(Z + sparerec::kTable))
        return DFS_NO_MEMORY;
    unsigned char *r = record.get();
    memset(r, 0, Z + sparerec::kTable);
    unsigned long status = h->ReadData(r + sparerec::kTable, location, 0, Z, vol->m_dwBlockSize);
    if (status != DFS_OK)
        return status;
    unsigned char *t = r + sparerec::kTable;
    if (u16(t, tag::kIdentifier) != 0 || t[sparing::kIdentifierFlags] != 0 ||
        memcmp(t + sparing::kIdentifier, sparing::kIdentifierText, sizeof sparing::kIdentifierText - 1) != 0)
        return dfs::refuseMedium(DFS_UNUSABLE);
    unsigned long length = Z;
    status = vol->CheckVDTag(reinterpret_cast<tagVolStructDesc *>(t), location, &length);
    if (status != DFS_OK)
        return status;
    const uint64_t entries = u16(t, sparing::kReallocationTableLength);
    if (sparing::kMapEntries + sparing::kMapEntrySize * entries > Z)
        return dfs::refuseMedium(DFS_UNUSABLE);
    osSetDWORD(r + sparerec::kSize, Z);
    osSetWORD(r + sparerec::kPacket, static_cast<unsigned short>(packet));
    vol->m_pSparingTable = record.release();
    return DFS_OK;
}

} // namespace udf
} // namespace dfs
