// The path walk shared by FileOpen and DirOpen: descriptor stepping through
// Allocation Extent Descriptors, the FID checks of the walk over directory
// data read through the directory iterator, and descriptor gathering.
#include "udfs/path_walk.h"

#include "device/media_refusal.h"
#include "udfs/dir_iterator.h"
#include "udfs/translation.h"

namespace dfs {

// ---- AdCursor ----

AdCursor::AdCursor(CUdfsVol &vol, EntryView entry, unsigned short partRef)
    : vol_(vol), adType_(entry.adType()), size_(dfs::descriptorSize(entry.adType())), partRef_(partRef),
      area_(entry.adArea()), capacity_(0), piece_(0), pos_(0), aedExtents_(HelperAlloc{vol.m_pHelper}), aedExtentN_(0),
      aedOffset_(0), pending_(0), inRow_(0), total_(0)
{
    // Only whole descriptors are taken, from the entry and from every piece.
    // Embedded data (and types 4 to 7) hold no descriptors to step through.
    if (adType_ > ecma167::icb::kAdExtended)
        return;
    capacity_ = entry.lengthAD() - entry.lengthAD() % size_;
    entry.setLengthAD(capacity_);
    piece_ = capacity_;
}

unsigned long AdCursor::enterContinuation(const unsigned char *ad)
{
    if (++inRow_ > kMaxAedInARow || ++total_ > kMaxAedPerWalk)
        return refuseMedium(DFS_UNUSABLE);
    unsigned long status = translateInto(vol_, ad, adType_, partRef_, aedExtents_, aedExtentN_);
    if (status != DFS_OK)
        return status;
    const unsigned long extentLength = descriptorLength(ad, adType_);
    // An extent too short for the 24-byte header holds no Allocation Extent
    // Descriptor.
    if (extentLength < ecma167::aed::kHeaderSize)
        return refuseMedium(DFS_WRONG_TAG_ID);
    unsigned char header[ecma167::aed::kHeaderSize];
    ut_memset(header, 0, sizeof header);
    status = vol_.m_pHelper->ReadData(header, aedExtents_.get(), aedExtentN_, 0, sizeof header, vol_.m_dwBlockSize);
    if (status != DFS_OK)
        return status;
    unsigned long headerLength = sizeof header;
    status = vol_.CheckVDTag(reinterpret_cast<tagVolStructDesc *>(header), descriptorBlock(ad, adType_),
                             &headerLength);
    // Its CRC covers the descriptors too, beyond the 24 bytes read here.
    if (status != DFS_OK && status != DFS_SIZE_RANGE)
        return status;
    if (ecma167::u16(header, ecma167::tag::kIdentifier) != ecma167::kAllocationExtentDescriptor)
        return refuseMedium(DFS_WRONG_TAG_ID);
    unsigned long lengthAD = ecma167::u32(header, ecma167::aed::kLengthOfAllocationDescriptors);
    // L_AD larger than its extent would read descriptors from beyond it.
    if (lengthAD > extentLength - ecma167::aed::kHeaderSize)
        lengthAD = extentLength - ecma167::aed::kHeaderSize;
    pending_ = lengthAD - lengthAD % size_;
    aedOffset_ = ecma167::aed::kHeaderSize;
    piece_ = 0;
    pos_ = 0;
    return DFS_OK;
}

unsigned long AdCursor::next(const unsigned char **ad)
{
    *ad = nullptr;
    for (;;) {
        if (pos_ + size_ > piece_) {
            if (pending_ == 0 || capacity_ == 0)
                return DFS_OK;
            const unsigned long take = pending_ < capacity_ ? pending_ : capacity_;
            ut_memset(area_, 0, capacity_);
            const unsigned long status =
                vol_.m_pHelper->ReadData(area_, aedExtents_.get(), aedExtentN_, aedOffset_, take, vol_.m_dwBlockSize);
            if (status != DFS_OK)
                return status;
            aedOffset_ += take;
            pending_ -= take;
            piece_ = take;
            pos_ = 0;
            continue;
        }
        const unsigned char *p = area_ + pos_;
        pos_ += size_;
        const unsigned long word = descriptorWord(p);
        if (word != 0 && ecma167::extent::type(word) == ecma167::extent::kNextExtent) {
            const unsigned long status = enterContinuation(p);
            if (status != DFS_OK)
                return status;
            continue;
        }
        inRow_ = 0;
        *ad = p;
        return DFS_OK;
    }
}

namespace {

// Scans the FIDs of one directory for the component; on a match `fid` holds
// the matching FID. 6 when the data ends without one, 5 for a malformed FID.
unsigned long findComponent(CUdfsVol &vol, DirIterator &stream, unsigned char *fid, unsigned long L,
                            unsigned short *component, unsigned long length, unsigned wanted)
{
    using namespace ecma167;
    for (;;) {
        if (stream.remain() == 0)
            return DFS_NOT_FOUND;
        if (stream.remain() < fid::kHeaderSize)
            return refuseMedium(DFS_BAD_ENTRY);
        ut_memset(fid, 0, L);
        unsigned long status = stream.read(fid, fid::kHeaderSize);
        if (status != DFS_OK)
            return status;
        const unsigned long block = stream.block();
        const unsigned long lengthIU = u16(fid, fid::kImplementationUseLength);
        const unsigned long lengthFI = u8(fid, fid::kFileIdentifierLength);
        const unsigned long padded = fidPaddedLength(lengthIU, lengthFI);
        // The FID must fit the one-block buffer, and its identifier must lie
        // within the directory data; the padding of the last FID may be
        // missing from the Information Length.
        if (padded > L || lengthIU + lengthFI > stream.remain())
            return refuseMedium(DFS_BAD_ENTRY);
        unsigned long rest = padded - fid::kHeaderSize;
        if (rest > stream.remain())
            rest = static_cast<unsigned long>(stream.remain());
        status = stream.read(fid + fid::kHeaderSize, rest);
        if (status != DFS_OK)
            return status;
        unsigned long checked = padded;
        status = vol.CheckVDTag(reinterpret_cast<tagVolStructDesc *>(fid), block, &checked);
        // Some writers record a FID's tag location wrongly; the FID is taken.
        if (status != DFS_OK && status != DFS_WRONG_TAG_LOCATION)
            return status;
        if (u16(fid, tag::kIdentifier) != kFileIdentifierDescriptor)
            return refuseMedium(DFS_BAD_ENTRY);
        const unsigned characteristics = u8(fid, fid::kFileCharacteristics) & ~fid::kExistence;
        if (characteristics != wanted)
            continue;
        if (lengthFI == 0 || icbIsZero(fid + fid::kIcb) || lengthIU % 4 != 0)
            return refuseMedium(DFS_BAD_ENTRY);
        unsigned char *identifier = fid + fid::kHeaderSize + lengthIU;
        if (vol.GetDStringLength(identifier, lengthFI) == length && vol.DStringCmp(identifier, component, length) == 0)
            return DFS_OK;
    }
}

// The ICB and File Identifier of the FID a component matched.
void takeFound(const unsigned char *fid, WalkResult &out)
{
    using namespace ecma167;
    ut_memcpy(&out.icb, fid + fid::kIcb, sizeof out.icb);
    const unsigned long lengthIU = u16(fid, fid::kImplementationUseLength);
    out.nameLength = u8(fid, fid::kFileIdentifierLength);
    ut_memcpy(out.name, fid + fid::kHeaderSize + lengthIU, out.nameLength);
}

unsigned long pathLength(const unsigned short *p, const unsigned short *end)
{
    return static_cast<unsigned long>(end - p);
}

} // namespace

// The root prefix is compared unit by unit and stops at the path's
// terminator, so a path shorter than the prefix is never read past its end.
bool pathHasRootPrefix(const CUdfsVol &vol, const unsigned short *path)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(path);
    const unsigned char *root = reinterpret_cast<const unsigned char *>(vol.m_RootName);
    for (unsigned i = 0; i < kRootPrefixUnits; ++i) {
        if (p[2 * i] != root[2 * i] || p[2 * i + 1] != root[2 * i + 1])
            return false;
        if (p[2 * i] == 0 && p[2 * i + 1] == 0)
            return false;
    }
    return true;
}

bool icbIsZero(const unsigned char *icb)
{
    using namespace ecma167;
    return u32(icb, longad::kExtentLength) == 0 && u32(icb, longad::kLogicalBlock) == 0 &&
           u16(icb, longad::kPartitionReference) == 0;
}

unsigned long EntryCopy::read(CUdfsVol &vol, tagLongAd *icb)
{
    fe.reset();
    efe.reset();
    tagFileEnt *f = nullptr;
    tagExtFileEnt *e = nullptr;
    const unsigned long status = vol.GetFileEntry(icb, &f, &e, &lba);
    fe.reset(f);
    efe.reset(e);
    return status;
}

bool hasFileSet(const CUdfsVol &vol)
{
    return vol.m_ppFileSetDesc && vol.m_dwFileSetDescN != 0 && vol.m_ppFileSetDesc[0];
}

unsigned long checkOpen(CUdfsVol &vol, unsigned short *path, unsigned long minUnits)
{
    if (!hasFileSet(vol))
        return DFS_NOT_READY;
    if (!path || !pathHasRootPrefix(vol, path) || ut_wstrlen(path) < minUnits)
        return DFS_BAD_PATH;
    return DFS_OK;
}

unsigned long walkPath(CUdfsVol &vol, unsigned short *path, bool directory, WalkResult &out)
{
    using namespace ecma167;
    out.nameLength = 0;
    const unsigned long L = logicalBlockSize(vol);
    if (L == 0)
        return refuseMedium(DFS_UNUSABLE);
    // One block of directory data, and room for one whole FID beside it.
    HelperBlock<unsigned char> buffers(HelperAlloc{vol.m_pHelper});
    if (!buffers.allocate(2 * L))
        return DFS_NO_MEMORY;
    unsigned char *block = buffers.get();
    unsigned char *fidBuf = buffers.get() + L;

    ut_memcpy(&out.icb, vol.m_ppFileSetDesc[0] + fsd::kRootDirectoryIcb, sizeof out.icb);
    const unsigned long units = ut_wstrlen(path);
    unsigned short *cursor = path + kRootPrefixUnits;
    unsigned long long R = 2ull * (units - kRootPrefixUnits);
    const unsigned short separator = vol.m_RootName[0];

    EntryCopy dir(vol);
    while (R > 2) {
        unsigned long status = dir.read(vol, &out.icb);
        if (status != DFS_OK)
            return status;
        const EntryView entry = dir.view();
        // Descriptor types 4 to 7 define no directory data to walk.
        if (entry.adType() > icb::kAdEmbedded)
            return DFS_NOT_FOUND;

        ++cursor;
        R -= 2;
        unsigned short *end = ut_wstrchr(cursor, separator);
        bool last = end == nullptr;
        if (end && osGetWORD(end + 1) == 0) {
            if (!directory)
                return DFS_BAD_PATH;
            last = true;
        }
        if (!end)
            end = cursor + ut_wstrlen(cursor);
        const unsigned long length = pathLength(cursor, end);
        if (length == 0)
            return DFS_NOT_FOUND;

        AdCursor descriptors(vol, entry, dir.lba.wPartRef);
        DirIterator stream(vol, entry, descriptors, dir.lba, block, L);
        const unsigned wanted = directory || !last ? fid::kDirectory : 0;
        status = findComponent(vol, stream, fidBuf, L, cursor, length, wanted);
        if (status != DFS_OK)
            return status;
        takeFound(fidBuf, out);
        cursor = end;
        R -= 2ull * length;
    }
    return DFS_OK;
}

// ---- Descriptor gathering ----

namespace {

// Replaces `block` with a new block of `bytes` bytes holding its first `keep`
// bytes; false (the block kept) when the allocation fails.
bool moveInto(const HelperAlloc &alloc, HelperBlock<unsigned char> &block, unsigned long keep, unsigned long bytes)
{
    HelperBlock<unsigned char> moved(alloc);
    if (!moved.allocate(bytes))
        return false;
    ut_memcpy(moved.get(), block.get(), keep);
    block.reset(moved.release());
    return true;
}

// Collects the recorded descriptors of the entry into a heap array of whole
// descriptors, as many as the Information Length needs.
unsigned long gather(CUdfsVol &vol, EntryView entry, unsigned short partRef, HelperBlock<unsigned char> &array,
                     unsigned long *count, unsigned long long *size)
{
    const HelperAlloc alloc{vol.m_pHelper};
    const unsigned adType = entry.adType();
    AdCursor cursor(vol, entry, partRef);
    const unsigned long D = cursor.descriptorSize();
    unsigned long long capacity = entry.lengthAD();
    HelperBlock<unsigned char> out(alloc);
    if (!out.allocate(static_cast<unsigned long>(capacity)))
        return DFS_NO_MEMORY;
    unsigned long n = 0;
    unsigned long long cover = *size;

    while (cover != 0) {
        const unsigned char *ad = nullptr;
        const unsigned long status = cursor.next(&ad);
        if (status != DFS_OK)
            return status;
        if (!ad)
            break;
        const unsigned long word = descriptorWord(ad);
        if (word == 0)
            break;
        const unsigned long length = ecma167::extent::length(word);
        if (ecma167::extent::type(word) != ecma167::extent::kRecorded) {
            if (length >= cover)
                break;
            *size -= length;
            cover -= length;
            continue;
        }
        const unsigned long recorded = descriptorLength(ad, adType);
        if (adType == ecma167::icb::kAdExtended && length > recorded && cover > length - recorded) {
            *size -= length - recorded;
            cover -= length - recorded;
        }
        if ((n + 1) * static_cast<unsigned long long>(D) > capacity) {
            // Room for every descriptor still to come from this piece and AED.
            const unsigned long long grown = static_cast<unsigned long long>(cursor.leftInPiece()) +
                                             cursor.pending() + static_cast<unsigned long long>(n + 1) * D;
            if (grown > 0xFFFFFFFFull || !moveInto(alloc, out, n * D, static_cast<unsigned long>(grown)))
                return DFS_NO_MEMORY;
            capacity = grown;
        }
        ut_memcpy(out.get() + n * D, ad, D);
        ++n;
        cover = recorded >= cover ? 0 : cover - recorded;
    }
    // The file ends where its recorded descriptors end.
    *size -= cover;
    if (capacity != static_cast<unsigned long long>(n) * D && !moveInto(alloc, out, n * D, n * D))
        return DFS_NO_MEMORY;
    array.reset(out.release());
    *count = n;
    return DFS_OK;
}

} // namespace

unsigned long buildRecordHead(CUdfsVol &vol, EntryView entry, const tagLBA &lba, const unsigned char *name,
                              unsigned long nameLength, RecordHead &head)
{
    head.size = entry.informationLength();
    if (nameLength != 0) {
        if (!head.name.allocate(nameLength))
            return DFS_NO_MEMORY;
        ut_memcpy(head.name.get(), name, nameLength);
        head.nameLength = static_cast<unsigned char>(nameLength);
    }
    head.adType = static_cast<unsigned short>(entry.adType());
    if (head.adType == ecma167::icb::kAdShort)
        head.partRef = lba.wPartRef;

    switch (head.adType) {
    case ecma167::icb::kAdEmbedded: {
        // The data is read from the entry's own block, from dwStart on.
        const unsigned long start = entry.adOffset();
        head.countOrStart = start;
        head.offset = start;
        if (!head.longADs.allocate(sizeof(tagLongAd)))
            return DFS_NO_MEMORY;
        ut_memset(head.longADs.get(), 0, sizeof(tagLongAd));
        osSetDWORD(head.longADs->abExtentLength, start + entry.lengthAD());
        osSetDWORD(head.longADs->abLogicalBlock, lba.dwLogicalBlock);
        osSetWORD(head.longADs->abPartRef, lba.wPartRef);
        head.size = start + entry.lengthAD();
        return DFS_OK;
    }
    case ecma167::icb::kAdShort:
    case ecma167::icb::kAdLong:
    case ecma167::icb::kAdExtended: {
        HelperBlock<unsigned char> array(HelperAlloc{vol.m_pHelper});
        unsigned long count = 0;
        const unsigned long status = gather(vol, entry, lba.wPartRef, array, &count, &head.size);
        if (status != DFS_OK)
            return status;
        head.countOrStart = count;
        if (head.adType == ecma167::icb::kAdShort)
            head.shortADs.reset(reinterpret_cast<tagShortAd *>(array.release()));
        else if (head.adType == ecma167::icb::kAdLong)
            head.longADs.reset(reinterpret_cast<tagLongAd *>(array.release()));
        else
            head.extADs.reset(reinterpret_cast<tagExtAd *>(array.release()));
        return DFS_OK;
    }
    default:
        // Types 4 to 7: no array; the file and directory methods refuse it.
        return DFS_OK;
    }
}

} // namespace dfs
