// The System Use Sharing Protocol walk (see susp.h) and discfs_cdfs_susp:
// what the root's "." record says of the System Use fields of its tree.
#include "susp.h"

#include <stdint.h>

#include <discfs/cdfs.h>

#include "device/media_refusal.h"
#include "dir_cursor.h"
#include "iso_alloc.h"
#include "rock_ridge.h"
#include "volume.h"

namespace dfs {
namespace iso {
namespace {

namespace dr = ecma119::dr;

// A continuation area as a CE entry names it.
struct Area {
    unsigned long block;
    unsigned long offset;
    unsigned long length;
    bool operator==(const Area &o) const { return block == o.block && offset == o.offset; }
};

// Walks the entries of one area (the System Use field or a continuation
// area). `next` receives the area the last CE entry of this one names.
unsigned long walkArea(const unsigned char *area, unsigned long length, SuspVisitor &visitor, Area *next,
                       bool *hasNext)
{
    unsigned long pos = 0;
    while (length - pos >= susp::kMinEntry) {
        const unsigned char *e = area + pos;
        // A signature never starts with a zero byte: the rest of the area is
        // zero padding that some writers leave after the last entry.
        if (e[susp::kSignature] == 0)
            return DFS_OK;
        const unsigned long entryLength = susp::length(e);
        if (entryLength < susp::kMinEntry || entryLength > length - pos)
            return refuseMedium(DFS_BAD_ENTRY);
        if (susp::is(e, susp::st::kSignature))
            return DFS_OK; // SUSP 5.4: no entry of this area follows
        if (susp::is(e, susp::ce::kSignature)) {
            if (entryLength < susp::ce::kLength)
                return refuseMedium(DFS_BAD_ENTRY);
            next->block = ecma119::both32(e, susp::ce::kLocation);
            next->offset = ecma119::both32(e, susp::ce::kOffset);
            next->length = ecma119::both32(e, susp::ce::kAreaLength);
            *hasNext = true;
        } else if (!susp::is(e, susp::pd::kSignature)) {
            const unsigned long status = visitor.entry(e);
            if (status != DFS_OK)
                return status;
        }
        pos += entryLength;
    }
    return DFS_OK;
}

// The continuation area `a` lies in the volume: its offset within its first
// block, its last byte before the end of the volume space (ECMA-119 8.4.8).
bool inVolume(const tagCDFS_VOLUME *vol, unsigned long blockSize, const Area &a)
{
    const uint64_t blocks = ecma119::both32(vol->pPrimary, ecma119::pvd::kVolumeSpaceSize);
    if (a.offset >= blockSize || a.length == 0)
        return a.offset < blockSize;
    const uint64_t last = uint64_t(a.block) + (uint64_t(a.offset) + a.length - 1) / blockSize;
    return last < blocks;
}

} // namespace

void systemUseField(const unsigned char *rec, unsigned skip, const unsigned char **field, unsigned long *length)
{
    const unsigned idLen = dr::idLength(rec);
    // 9.1.12: a padding byte follows an identifier of even length.
    const unsigned long start = dr::kFixed + idLen + ((idLen & 1) ? 0 : 1) + skip;
    const unsigned long end = dr::length(rec);
    *field = rec + start;
    *length = start < end ? end - start : 0;
}

unsigned long walkSystemUse(const tagCDFS_VOLUME *vol, unsigned long blockSize, const unsigned char *field,
                            unsigned long length, SuspVisitor &visitor, unsigned long *areas)
{
    *areas = 0;
    Area seen[DISCFS_SUSP_MAX_CONTINUATIONS];
    uint64_t bytes = length;
    IsoBlock<unsigned char> buffer{IsoAlloc{}};
    const unsigned char *area = field;
    for (;;) {
        Area next{0, 0, 0};
        bool hasNext = false;
        unsigned long status = walkArea(area, length, visitor, &next, &hasNext);
        if (status != DFS_OK)
            return status;
        if (!hasNext)
            return DFS_OK;
        // SUSP 5.1: a chain of continuation areas, bounded in hops and bytes;
        // one that names an area already read would go round for ever.
        if (*areas == DISCFS_SUSP_MAX_CONTINUATIONS)
            return refuseMedium(DFS_BAD_ENTRY);
        for (unsigned long i = 0; i < *areas; ++i)
            if (seen[i] == next)
                return refuseMedium(DFS_BAD_ENTRY);
        bytes += next.length;
        if (bytes > DISCFS_SUSP_MAX_BYTES || !inVolume(vol, blockSize, next))
            return refuseMedium(DFS_BAD_ENTRY);
        seen[(*areas)++] = next;
        buffer.reset();
        if (next.length) {
            if (!buffer.allocate(next.length))
                return DFS_NO_MEMORY;
            if (ut_readData(buffer.get(), next.block, next.offset, next.length, blockSize, vol->dwBlockSize) != DFS_OK)
                return DFS_IO_ERROR;
        }
        area = buffer.get();
        length = next.length;
    }
}

unsigned long rootStart(const tagCDFS_VOLUME *vol, bool wide, unsigned long *block)
{
    const unsigned char *descriptor = wide ? jolietDescriptor(vol) : vol->pPrimary;
    if (!descriptor)
        return DFS_NO_JOLIET;
    const unsigned char *root = descriptor + ecma119::pvd::kRootDirectoryRecord;
    *block = dr::location(root) + dr::xarLength(root);
    return DFS_OK;
}

namespace {

// What the entries of the root's "." record say: the ER entries, and RR or
// PX for Rock Ridge recorded without an ER.
class RootVisitor : public SuspVisitor {
public:
    explicit RootVisitor(tagDISCFS_CDFS_SUSP &susp) : s_(susp) {}
    unsigned long entry(const unsigned char *e) override
    {
        if (susp::is(e, rrip::rr::kSignature) || susp::is(e, rrip::px::kSignature)) {
            s_.bRockRidge = 1;
            return DFS_OK;
        }
        if (!susp::is(e, susp::er::kSignature))
            return DFS_OK;
        if (susp::length(e) < susp::er::kFixed)
            return refuseMedium(DFS_BAD_ENTRY);
        const unsigned idLen = e[susp::er::kIdLength];
        const unsigned long used =
            susp::er::kFixed + idLen + e[susp::er::kDescriptorLength] + e[susp::er::kSourceLength];
        if (used > susp::length(e))
            return refuseMedium(DFS_BAD_ENTRY);
        ++s_.dwErCount;
        const unsigned char version = rrip::versionOfId(e + susp::er::kIdentifier, idLen);
        // The identifier kept: the first ER's, unless a later one is Rock Ridge's.
        if (s_.dwErCount == 1 || (version && !rockRidgeEr_)) {
            ut_memset(s_.abErId, 0, sizeof s_.abErId);
            ut_memcpy(s_.abErId, e + susp::er::kIdentifier, idLen);
            s_.bErIdLength = static_cast<unsigned char>(idLen);
        }
        if (version && !rockRidgeEr_) {
            rockRidgeEr_ = true;
            s_.bRockRidge = 1;
            s_.bRrVersion = version;
        }
        return DFS_OK;
    }

private:
    tagDISCFS_CDFS_SUSP &s_;
    bool rockRidgeEr_ = false;
};

unsigned long readSusp(const tagCDFS_VOLUME *vol, bool wide, tagDISCFS_CDFS_SUSP *s)
{
    unsigned long blockSize;
    unsigned long status = logicalBlockSize(vol, &blockSize);
    if (status != DFS_OK)
        return status;
    unsigned long block;
    status = rootStart(vol, wide, &block);
    if (status != DFS_OK)
        return status;
    RecordWindow w(blockSize, vol->dwBlockSize);
    DirCursor c(w);
    const unsigned char *dot;
    status = c.open(block, &dot);
    if (status != DFS_OK)
        return status;
    const unsigned char *field;
    unsigned long length;
    // SUSP 5.3: SP starts the System Use field of the root's "." record.
    systemUseField(dot, 0, &field, &length);
    if (length < susp::kMinEntry || !susp::is(field, susp::sp::kSignature))
        return DFS_OK;
    if (susp::length(field) != susp::sp::kLength || field[susp::sp::kCheck] != susp::sp::kCheck0 ||
        field[susp::sp::kCheck + 1] != susp::sp::kCheck1)
        return refuseMedium(DFS_BAD_ENTRY);
    s->bPresent = 1;
    s->bSkip = field[susp::sp::kSkip];
    RootVisitor visitor(*s);
    return walkSystemUse(vol, blockSize, field, length, visitor, &s->dwContinuations);
}

} // namespace
} // namespace iso
} // namespace dfs

extern "C" {

// What the System Use field of the root's "." record of the primary (wide 0)
// or Joliet tree says. Returns 0; 3 (unusable block size); 5 (a malformed SP,
// ER or continuation chain); 12 (no Joliet descriptor); 13; 14; 18 (null
// argument, not mounted). `susp` is zero-filled on every status but 0.
unsigned long discfs_cdfs_susp(unsigned long wide, tagDISCFS_CDFS_SUSP *susp)
{
    if (!susp)
        return DFS_NOT_READY;
    ut_memset(susp, 0, sizeof *susp);
    const tagCDFS_VOLUME *vol = dfs::iso::mounted();
    if (!vol)
        return DFS_NOT_READY;
    const unsigned long status = dfs::iso::readSusp(vol, wide != 0, susp);
    if (status != DFS_OK)
        ut_memset(susp, 0, sizeof *susp);
    return status;
}

} // extern "C"
