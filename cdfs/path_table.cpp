// CDFS_FindPathTableEntry / W: a directory path resolved component by
// component in the type L path table, which ECMA-119 6.9.1 orders by parent
// directory number, within the two-block window and without allocation.
#include "path_table.h"

#include <stdint.h>

#include "ecma119.h"
#include "record_window.h"
#include "volume.h"

namespace dfs {
namespace iso {
namespace {

enum class Scan { Match, NotFound, Failed };

// The path table as far as one lookup has read it.
class PathTableScan {
public:
    PathTableScan(RecordWindow &w, unsigned long tableSize) : w_(w), remaining_(tableSize) {}

    bool exhausted() const { return remaining_ <= 0; }

    // From the record at the position on, the record of `parent` named by the
    // component; records passed over advance the directory number.
    Scan find(unsigned long parent, const unsigned char *name, unsigned long nameBytes, unsigned long *status)
    {
        for (;;) {
            const unsigned char *rec;
            *status = record(&rec);
            if (*status != DFS_OK)
                return Scan::Failed;
            if (!rec)
                return Scan::NotFound;
            const unsigned long recParent = ecma119::u16le(rec, ecma119::ptr::kParent);
            const unsigned n = rec[ecma119::ptr::kIdentifierLength];
            if (recParent == parent && n == nameBytes &&
                ut_memcmp(rec + ecma119::ptr::kIdentifier, name, n) == 0)
                return Scan::Match;
            if (recParent > parent)
                return Scan::NotFound;
            pass();
        }
    }

    // The record at the position, held whole; null when the table ends first.
    unsigned long record(const unsigned char **rec)
    {
        *rec = nullptr;
        bool found;
        const unsigned long status = w_.nextRecord(&remaining_, &found);
        if (status != DFS_OK || !found)
            return status;
        const unsigned long size = ecma119::ptr::recordSize(w_.peek());
        // A record that runs past the table's recorded size is not part of it.
        if (int64_t(size) > remaining_)
            return DFS_OK;
        const unsigned long held = w_.hold(size);
        if (held != DFS_OK)
            return held;
        *rec = w_.at();
        return DFS_OK;
    }

    void pass()
    {
        const unsigned long size = ecma119::ptr::recordSize(w_.peek());
        remaining_ -= size;
        w_.advance(size);
        number_ = (number_ + 1) % ecma119::ptr::kDirectoryNumberModulus;
    }

    unsigned long number() const { return number_; }

private:
    RecordWindow &w_;
    int64_t remaining_;
    unsigned long number_ = ecma119::ptr::kRootParent;
};

// Bytes 0-9 of the record at the position, byte 8 cleared; a record shorter
// than 10 bytes (an empty identifier) is completed with zeros.
void copyEntry(const RecordWindow &w, tagCDFS_PATH_TABLE_ENTRY *entry)
{
    unsigned char *out = reinterpret_cast<unsigned char *>(entry);
    const unsigned long size = ecma119::ptr::recordSize(w.peek());
    const unsigned long n = size < sizeof *entry ? size : sizeof *entry;
    ut_memcpy(out, w.at(), n);
    out[ecma119::ptr::kIdentifier] = 0;
}

unsigned long resolve(const PathView &path, unsigned long length, const unsigned char *descriptor,
                      unsigned long blockSize, unsigned long notFound, tagCDFS_PATH_TABLE_ENTRY *entry)
{
    RecordWindow w(blockSize, mounted()->dwBlockSize);
    unsigned long status = w.begin(ecma119::u32le(descriptor, ecma119::pvd::kTypeLPathTable));
    if (status != DFS_OK)
        return status;
    PathTableScan table(w, ecma119::both32(descriptor, ecma119::pvd::kPathTableSize));
    unsigned long parent = ecma119::ptr::kRootParent;
    for (unsigned long i = kRootNameLength + 1; i < length;) {
        unsigned long end = path.find(kSeparator, i, length);
        if (end == kNone)
            end = length;
        if (table.exhausted())
            return notFound;
        const Scan found = table.find(parent, path.at(i), (end - i) * path.unitBytes, &status);
        if (found == Scan::Failed)
            return status;
        if (found == Scan::NotFound)
            return notFound;
        parent = table.number();
        i = end + 1;
    }
    // The matched record is held already; the root (the table's first
    // record) is taken from the first block as it stands.
    status = w.hold(ecma119::ptr::recordSize(w.peek()));
    if (status != DFS_OK)
        return status;
    copyEntry(w, entry);
    return DFS_OK;
}

} // namespace

unsigned long findPathTableEntry(const PathView &path, long pathLength, tagCDFS_PATH_TABLE_ENTRY *entry)
{
    const bool wide = path.unitBytes == 2;
    const tagCDFS_VOLUME *vol = mounted();
    if (!vol || !path.bytes || !entry || pathLength == 0)
        return DFS_NOT_READY;
    ut_memset(entry, 0, sizeof *entry);
    unsigned long blockSize;
    unsigned long status = logicalBlockSize(vol, &blockSize);
    if (status != DFS_OK)
        return status;
    // Only the path itself is resolved, however long pathLength says it is.
    const unsigned long length =
        pathLength < 0 ? 0 : (static_cast<unsigned long>(pathLength) < path.units ? pathLength : path.units);
    if (path.find(kVersionMark, 0, length) != kNone)
        return DFS_BAD_PATH;
    if (!path.hasRootName(length))
        return DFS_BAD_PATH;
    const unsigned char *descriptor = vol->pPrimary;
    if (wide) {
        descriptor = jolietDescriptor(vol);
        if (!descriptor)
            return DFS_NO_JOLIET;
    }
    if (length != kRootNameLength && path.unit(kRootNameLength) != kSeparator)
        return DFS_BAD_PATH;
    return resolve(path, length, descriptor, blockSize, wide ? DFS_WIDE_NOT_FOUND : DFS_NOT_FOUND, entry);
}

} // namespace iso
} // namespace dfs

extern "C" {

// Resolves the first pathLength characters of an 8-bit directory path in the
// primary descriptor's type L path table. Returns 0; 3 (unusable logical
// block size); 6 (a component not found); 11 (a semicolon, no /CDROM prefix,
// no / after it, pathLength below 6); 13 (read failed); 18 (not mounted,
// null argument, pathLength 0).
unsigned long CDFS_FindPathTableEntry(const char *path, long pathLength, tagCDFS_PATH_TABLE_ENTRY *entry)
{
    if (!path)
        return DFS_NOT_READY;
    return dfs::iso::findPathTableEntry(dfs::iso::PathView::narrow(path), pathLength, entry);
}

// The same for a wide path against the Joliet descriptor's path table.
// Returns 0, 3, 11, 13, 18 as above; 10 (a component not found); 12 (no
// Joliet supplementary descriptor).
unsigned long CDFS_FindPathTableEntryW(const unsigned short *path, long pathLength,
                                       tagCDFS_PATH_TABLE_ENTRY *entry)
{
    if (!path)
        return DFS_NOT_READY;
    return dfs::iso::findPathTableEntry(dfs::iso::PathView::wide(path), pathLength, entry);
}

} // extern "C"
