// discfs_cdfs_fopen64_entry and the handle operations of files of any size:
// a multi-extent run (ECMA-119 6.5.1) whose data lengths are summed in 64
// bits, each extent checked to lie within the volume space and to share no
// block with another, read through the published read path.
#include "big_file.h"

#include <discfs/cdfs.h>
#include <discfs/entries.h>

#include "device/media_refusal.h"
#include "ecma119.h"
#include "entry_run.h"
#include "file_read.h"
#include "file_run.h"
#include "handles.h"
#include "iso_alloc.h"
#include "limits.h"
#include "volume.h"

namespace dfs {
namespace iso {
namespace {

// No bound on the sum of the data lengths: 65535 extents of less than 4 GiB
// each add up to less than 2^48.
constexpr uint64_t kNoSizeLimit = ~uint64_t(0);

// The logical blocks an extent occupies, [start, end): its extended
// attribute record, then its data; interleaved (6.4.3), the file units with
// the gaps between them, the record's own unit and gap first.
struct Span {
    uint64_t start;
    uint64_t end;
};

Span spanOf(const tagCDFS_EXTENT &e, uint64_t blockSize)
{
    const uint64_t xar = e.dwXarLength;
    const uint64_t u = e.bUnitSize;
    const uint64_t g = e.bGapSize;
    const uint64_t dataBlocks = (uint64_t(e.dwDataLength) + blockSize - 1) / blockSize;
    uint64_t blocks = xar + dataBlocks;
    if (u && dataBlocks) {
        const uint64_t last = dataBlocks - 1; // the last data block, counted in the file's data
        blocks = (xar ? xar + g : 0) + (last / u) * (u + g) + last % u + 1;
    }
    return Span{e.dwLocation, uint64_t(e.dwLocation) + blocks};
}

// Orders spans by their start: a heap sort, in place, over at most 65535
// spans (no recursion, no memory beyond the array).
void siftDown(Span *s, unsigned long root, unsigned long n)
{
    for (;;) {
        unsigned long child = 2 * root + 1;
        if (child >= n)
            return;
        if (child + 1 < n && s[child + 1].start > s[child].start)
            ++child;
        if (s[root].start >= s[child].start)
            return;
        const Span t = s[root];
        s[root] = s[child];
        s[child] = t;
        root = child;
    }
}

void sortSpans(Span *s, unsigned long n)
{
    for (unsigned long i = n / 2; i-- > 0;)
        siftDown(s, i, n);
    for (unsigned long end = n; end > 1; --end) {
        const Span t = s[0];
        s[0] = s[end - 1];
        s[end - 1] = t;
        siftDown(s, 0, end - 1);
    }
}

// No two of the non-empty spans share a block, for extents in any order:
// sorted by their start in a host block of `count` spans.
unsigned long checkUnordered(const tagCDFS_EXTENT *extents, unsigned long count, uint64_t blockSize)
{
    IsoBlock<Span> spans{IsoAlloc{}};
    if (!spans.allocate(count * sizeof(Span)))
        return DFS_NO_MEMORY;
    unsigned long n = 0;
    for (unsigned long i = 0; i < count; ++i) {
        const Span s = spanOf(extents[i], blockSize);
        if (s.end > s.start)
            spans.get()[n++] = s;
    }
    sortSpans(spans.get(), n);
    for (unsigned long i = 1; i < n; ++i)
        if (spans.get()[i].start < spans.get()[i - 1].end)
            return refuseMedium(DFS_BAD_ENTRY);
    return DFS_OK;
}

// Every extent within the primary descriptor's volume space, and no block
// shared by two extents. Writers record the extents of a file in ascending
// order, which one pass proves; any other order is sorted first.
unsigned long checkPlacement(const tagCDFS_EXTENT *extents, unsigned long count, unsigned long blockSize,
                             const tagCDFS_VOLUME *vol)
{
    const uint64_t volumeBlocks = ecma119::both32(vol->pPrimary, ecma119::pvd::kVolumeSpaceSize);
    bool ascending = true;
    uint64_t previousEnd = 0;
    for (unsigned long i = 0; i < count; ++i) {
        const Span s = spanOf(extents[i], blockSize);
        if (s.end == s.start)
            continue; // an extent of no blocks occupies nothing
        if (s.end > volumeBlocks)
            return refuseMedium(DFS_BAD_ENTRY);
        if (s.start < previousEnd)
            ascending = false;
        previousEnd = s.end;
    }
    if (ascending)
        return DFS_OK;
    return checkUnordered(extents, count, blockSize);
}

// The opener of files of any size: the published open's allocations, the
// extents checked before the handle is handed over.
unsigned long openRun64(DirCursor &c, const FileRun &run, bool wide, void *context)
{
    const tagCDFS_VOLUME *vol = mounted();
    unsigned long blockSize;
    const unsigned long status = logicalBlockSize(vol, &blockSize);
    if (status != DFS_OK)
        return status;
    const auto finish = [&](const tagCDFS_EXTENT *extents, uint64_t size, tagDISCFS_CDFS_FILE64 *file) {
        const unsigned long placed = checkPlacement(extents, run.count, blockSize, vol);
        file->bType = DISCFS_CDFS_FILE64_MARKER;
        file->qwSize = size;
        file->qwPos = 0;
        return placed;
    };
    return buildHandle(c, run, wide, kNoSizeLimit, finish, static_cast<tagDISCFS_CDFS_FILE64 **>(context));
}

// The shape of fsize64, ftell64 and feof64: clear the output, check the
// handle, store one value of it.
template <class Out, class Value> unsigned long report(const tagDISCFS_CDFS_FILE64 *file, Out *out, Value value)
{
    if (out)
        *out = 0;
    const unsigned long status = checkFile64(file);
    if (status != DFS_OK)
        return status;
    if (!out)
        return DFS_NOT_READY;
    *out = value(*file);
    return DFS_OK;
}

// base + offset when it lies in 0 .. size, else false.
bool offsetWithin(uint64_t base, long long offset, uint64_t size, uint64_t *pos)
{
    if (offset < 0) {
        const uint64_t back = uint64_t(-(offset + 1)) + 1; // |offset|, also for the most negative value
        if (back > base)
            return false;
        *pos = base - back;
        return true;
    }
    if (uint64_t(offset) > size - base)
        return false;
    *pos = base + uint64_t(offset);
    return true;
}

} // namespace

unsigned long readFile64At(const tagDISCFS_CDFS_FILE64 &f, uint64_t pos, unsigned char *dst, unsigned long n)
{
    const tagCDFS_VOLUME *vol = mounted();
    if (!vol)
        return DFS_NOT_READY;
    unsigned long blockSize;
    const unsigned long status = logicalBlockSize(vol, &blockSize);
    if (status != DFS_OK)
        return status;
    uint64_t done;
    return readExtents(f.pExtents, f.dwExtentCount, pos, dst, n, blockSize, vol->dwBlockSize, &done);
}

} // namespace iso
} // namespace dfs

using dfs::iso::checkFile64;

extern "C" {

// Opens the file an entry of discfs_cdfs_dread names, without the 4 GiB
// bound of the published handle. Returns 0; 3 (unusable block size, more
// than 65535 records); 4 (not a directory handle); 5 (no record at that
// place, one that differs from the entry, a malformed record or
// continuation, extents that share a block or end past the volume space); 6
// (the entry is a directory, or the directory ends inside its run); 13 (read
// failed); 14 (no memory); 18 (null argument, not mounted).
unsigned long discfs_cdfs_fopen64_entry(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY *entry,
                                        tagDISCFS_CDFS_FILE64 **handle)
{
    if (!handle)
        return DFS_NOT_READY;
    *handle = nullptr;
    const dfs::iso::RunOpener opener{dfs::iso::openRun64, handle};
    return dfs::iso::openEntryRun(dir, entry, dfs::iso::kNoSizeLimit, opener);
}

// Releases the extent array, the name copy and the handle. Returns 0, 8, 18.
unsigned long discfs_cdfs_fclose64(tagDISCFS_CDFS_FILE64 *file)
{
    const unsigned long status = checkFile64(file);
    if (status != DFS_OK)
        return status;
    dfs::iso::releaseHandle(file);
    return DFS_OK;
}

// Reads up to `length` bytes at the position and advances it by the bytes
// stored, which bytesRead always tells. Returns 0 (also for a short read at
// the end of the file); 3 (unusable logical block size); 5 (an interleaved
// extent whose extended attribute record is not one file unit); 8; 9 (the
// position is at the end); 13; 18.
unsigned long discfs_cdfs_fread64(tagDISCFS_CDFS_FILE64 *file, unsigned char *buffer, unsigned long length,
                                  unsigned long *bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    unsigned long status = checkFile64(file);
    if (status != DFS_OK)
        return status;
    const tagCDFS_VOLUME *vol = dfs::iso::mounted();
    if (!buffer || !bytesRead || !vol)
        return DFS_NOT_READY;
    if (file->qwPos >= file->qwSize)
        return DFS_END_OF_FILE;
    unsigned long blockSize;
    status = dfs::iso::logicalBlockSize(vol, &blockSize);
    if (status != DFS_OK)
        return status;
    const uint64_t left = file->qwSize - file->qwPos;
    const uint64_t amount = length < left ? length : left;
    uint64_t done;
    status = dfs::iso::readExtents(file->pExtents, file->dwExtentCount, file->qwPos, buffer, amount, blockSize,
                                   vol->dwBlockSize, &done);
    *bytesRead = static_cast<unsigned long>(done);
    file->qwPos += done;
    return status;
}

// Stores the size. Returns 0, 8, 18.
unsigned long discfs_cdfs_fsize64(const tagDISCFS_CDFS_FILE64 *file, unsigned long long *size)
{
    return dfs::iso::report(file, size, [](const tagDISCFS_CDFS_FILE64 &f) { return f.qwSize; });
}

// Stores the position. Returns 0, 8, 18.
unsigned long discfs_cdfs_ftell64(const tagDISCFS_CDFS_FILE64 *file, unsigned long long *pos)
{
    return dfs::iso::report(file, pos, [](const tagDISCFS_CDFS_FILE64 &f) { return f.qwPos; });
}

// Stores 1 at the end of the file, else 0. Returns 0, 8, 18.
unsigned long discfs_cdfs_feof64(const tagDISCFS_CDFS_FILE64 *file, unsigned long *eof)
{
    return dfs::iso::report(file, eof,
                            [](const tagDISCFS_CDFS_FILE64 &f) { return f.qwPos >= f.qwSize ? 1ul : 0ul; });
}

// Moves the position (whence 0: from the start, 1: from the position, 2: from
// the end). A position before the start or past the end, or another whence,
// leaves it. Returns 0; 3; 8; 18.
unsigned long discfs_cdfs_fseek64(tagDISCFS_CDFS_FILE64 *file, long long offset, unsigned long whence)
{
    const unsigned long status = checkFile64(file);
    if (status != DFS_OK)
        return status;
    uint64_t base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = file->qwPos; break;
    case 2: base = file->qwSize; break;
    default: return DFS_SIZE_RANGE;
    }
    uint64_t pos;
    if (base > file->qwSize || !dfs::iso::offsetWithin(base, offset, file->qwSize, &pos))
        return DFS_SIZE_RANGE;
    file->qwPos = pos;
    return DFS_OK;
}

} // extern "C"
