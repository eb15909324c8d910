// The directory data reader shared by the path walk, DirRead and
// DirSetPosition: locating the recorded extent of a position, reading across
// extents, and skipping without reading.
#include "udfs/dir_iterator.h"

namespace dfs {

namespace {

constexpr unsigned long kNoBlock = 0xFFFFFFFFul;

} // namespace

DirPosition savedPosition(const tagUDFS_DIR *rec)
{
    DirPosition at;
    at.index = rec->dwADIndex;
    at.offset = rec->dwOffset;
    at.remain = rec->qwRemain;
    at.entries = rec->qwIndex;
    return at;
}

// Embedded data starts dwStart bytes into the entry's block.
DirPosition firstPosition(const tagUDFS_DIR *rec)
{
    DirPosition at;
    at.offset = rec->wADType == ecma167::icb::kAdEmbedded ? rec->dwADCount : 0;
    at.remain = rec->qwSize - at.offset;
    return at;
}

void savePosition(tagUDFS_DIR *rec, const DirPosition &at)
{
    rec->dwADIndex = at.index;
    rec->dwOffset = at.offset;
    rec->qwRemain = at.remain;
    rec->qwIndex = at.entries;
}

DirIterator::DirIterator(CUdfsVol &vol, EntryView entry, AdCursor &descriptors, const tagLBA &lba,
                         unsigned char *window, unsigned long L)
    : vol_(vol), cursor_(&descriptors), adType_(entry.adType()), partRef_(lba.wPartRef),
      extents_(HelperAlloc{vol.m_pHelper}), block_(kNoBlock), window_(window), L_(L), loaded_(kNoBlock)
{
    if (adType_ == ecma167::icb::kAdEmbedded) {
        embedded_ = entry.adArea();
        length_ = entry.lengthAD();
        firstBlock_ = lba.dwLogicalBlock;
        located_ = true;
        at_.remain = entry.lengthAD();
    } else {
        at_.remain = entry.informationLength();
    }
}

DirIterator::DirIterator(CUdfsVol &vol, const tagUDFS_DIR *rec, const DirPosition &at)
    : vol_(vol), at_(at), rec_(rec), adType_(0), partRef_(rec->wPartRef), extents_(HelperAlloc{vol.m_pHelper}),
      block_(kNoBlock), loaded_(kNoBlock)
{
    array_ = recordArray(rec, adType_);
}

unsigned long DirIterator::locate() { return rec_ ? locateInRecord() : locateInEntry(); }

unsigned long DirIterator::locateInRecord()
{
    if (at_.index >= recordDescriptorCount(rec_))
        return DFS_NO_MORE_ENTRIES;
    return enter(array_ + at_.index * descriptorSize(adType_));
}

// Steps to the next recorded descriptor of the entry. Unrecorded extents are
// taken off the data unread, and so is the part of an ext_ad's extent beyond
// its Recorded Length.
unsigned long DirIterator::locateInEntry()
{
    using namespace ecma167;
    for (;;) {
        if (at_.remain == 0)
            return DFS_NOT_FOUND;
        const unsigned char *ad = nullptr;
        const unsigned long status = cursor_->next(&ad);
        if (status != DFS_OK)
            return status;
        if (!ad)
            return DFS_NOT_FOUND;
        const unsigned long word = descriptorWord(ad);
        if (word == 0)
            return DFS_NOT_FOUND;
        const unsigned long length = extent::length(word);
        if (extent::type(word) != extent::kRecorded) {
            at_.remain = length >= at_.remain ? 0 : at_.remain - length;
            continue;
        }
        if (adType_ == icb::kAdExtended) {
            const unsigned long recorded = descriptorLength(ad, adType_);
            if (length > recorded && length - recorded < at_.remain)
                at_.remain -= length - recorded;
        }
        return enter(ad);
    }
}

unsigned long DirIterator::enter(const unsigned char *ad)
{
    const unsigned long status = translateInto(vol_, ad, adType_, partRef_, extents_, extentN_);
    if (status != DFS_OK)
        return status;
    length_ = descriptorLength(ad, adType_);
    firstBlock_ = descriptorBlock(ad, adType_);
    loaded_ = kNoBlock;
    located_ = true;
    return DFS_OK;
}

unsigned long DirIterator::read(unsigned char *dst, unsigned long n)
{
    block_ = kNoBlock;
    while (n != 0) {
        if (!located_) {
            const unsigned long status = locate();
            if (status != DFS_OK)
                return status;
        }
        if (at_.offset >= length_) {
            ++at_.index;
            at_.offset = 0;
            located_ = false;
            continue;
        }
        if (window_ && block_ == kNoBlock)
            block_ = embedded_ ? firstBlock_ : firstBlock_ + at_.offset / L_;
        unsigned long take = 0;
        const unsigned long status = fetch(dst, n, take);
        if (status != DFS_OK)
            return status;
        dst += take;
        n -= take;
        at_.offset += take;
        at_.remain -= take;
    }
    return DFS_OK;
}

// Up to n bytes at the position, within the extent located: from the
// entry's own copy for embedded data, through the window for a scan, else
// straight from the medium.
unsigned long DirIterator::fetch(unsigned char *dst, unsigned long n, unsigned long &take)
{
    take = length_ - at_.offset;
    if (take > n)
        take = n;
    if (embedded_) {
        ut_memcpy(dst, embedded_ + at_.offset, take);
        return DFS_OK;
    }
    if (window_)
        return fetchThroughWindow(dst, n, take);
    return vol_.m_pHelper->ReadData(dst, extents_.get(), extentN_, at_.offset, take, vol_.m_dwBlockSize);
}

// The window holds the logical block of the position, read whole (up to the
// extent's end) the first time a byte of it is wanted.
unsigned long DirIterator::fetchThroughWindow(unsigned char *dst, unsigned long n, unsigned long &take)
{
    const unsigned long blockStart = at_.offset - at_.offset % L_;
    const unsigned long blockEnd = length_ - blockStart < L_ ? length_ : blockStart + L_;
    if (loaded_ != blockStart) {
        ut_memset(window_, 0, L_);
        loaded_ = kNoBlock;
        const unsigned long status = vol_.m_pHelper->ReadData(window_, extents_.get(), extentN_, blockStart,
                                                              blockEnd - blockStart, vol_.m_dwBlockSize);
        if (status != DFS_OK)
            return status;
        loaded_ = blockStart;
    }
    take = blockEnd - at_.offset;
    if (take > n)
        take = n;
    ut_memcpy(dst, window_ + (at_.offset - blockStart), take);
    return DFS_OK;
}

void DirIterator::skip(unsigned long long n)
{
    if (n > at_.remain)
        n = at_.remain;
    at_.remain -= n;
    unsigned long long to = static_cast<unsigned long long>(at_.offset) + n;
    // The lengths of the descriptors passed over are taken from the array;
    // only the one the position stops in is translated when next read.
    const unsigned long count = recordDescriptorCount(rec_);
    for (;;) {
        if (at_.index >= count) {
            at_.offset = 0;
            located_ = false;
            return;
        }
        unsigned long long E = recordDescriptorLength(rec_, at_.index);
        if (to + at_.remain < E)
            E = to + at_.remain;
        if (to < E) {
            at_.offset = static_cast<unsigned long>(to);
            return;
        }
        to -= E;
        ++at_.index;
        located_ = false;
    }
}

} // namespace dfs
