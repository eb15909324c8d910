// discfs_cdfs_zisofs_header and discfs_cdfs_zisofs_block: the header and
// block pointers of a zisofs-compressed file (see zisofs.h), every field
// checked against the Rock Ridge ZF entry and the file's size. The library
// does not inflate: a host gets where each compressed block lies.
#include "zisofs.h"

#include <stdint.h>

#include <discfs/bigfile.h>

#include "big_file.h"
#include "device/media_refusal.h"
#include "ecma119.h"
#include "volume.h"

namespace dfs {
namespace iso {
namespace {

namespace zh = zisofs::header;

uint64_t tableEnd(uint64_t tableOffset, uint64_t blockCount)
{
    return tableOffset + (blockCount + 1) * zisofs::kPointerBytes;
}

unsigned long readHeader(const tagDISCFS_CDFS_FILE64 &f, uint64_t zfSize, unsigned zfBlockLog,
                         tagDISCFS_ZISOFS *z)
{
    if (f.qwSize < zh::kSize || zfSize > 0xFFFFFFFFull)
        return refuseMedium(DFS_BAD_ENTRY);
    unsigned char h[zh::kSize];
    const unsigned long status = readFile64At(f, 0, h, zh::kSize);
    if (status != DFS_OK)
        return status;
    if (ut_memcmp(h + zh::kMagic, zh::kMagicBytes, zh::kMagicLength) != 0)
        return refuseMedium(DFS_BAD_ENTRY);
    const uint64_t size = ecma119::u32le(h, zh::kUncompressedSize);
    const unsigned units = h[zh::kHeaderSize];
    const unsigned log = h[zh::kBlockLog];
    if (size != zfSize || units < zh::kMinHeaderUnits || log < zisofs::kMinBlockLog ||
        log > zisofs::kMaxBlockLog || log != zfBlockLog)
        return refuseMedium(DFS_BAD_ENTRY);
    const uint64_t blockSize = uint64_t(1) << log;
    const uint64_t blocks = (size + blockSize - 1) / blockSize;
    const uint64_t offset = uint64_t(units) * 4;
    if (tableEnd(offset, blocks) > f.qwSize)
        return refuseMedium(DFS_BAD_ENTRY);
    z->qwSize = size;
    z->dwBlockSize = static_cast<unsigned long>(blockSize);
    z->dwBlockCount = static_cast<unsigned long>(blocks);
    z->dwTableOffset = static_cast<unsigned long>(offset);
    z->bHeaderSize = static_cast<unsigned char>(units);
    z->bBlockLog = static_cast<unsigned char>(log);
    return DFS_OK;
}

// The record a host passes back holds what readHeader gave for this file.
bool consistent(const tagDISCFS_CDFS_FILE64 &f, const tagDISCFS_ZISOFS &z)
{
    if (z.bBlockLog < zisofs::kMinBlockLog || z.bBlockLog > zisofs::kMaxBlockLog ||
        z.dwBlockSize != (1ul << z.bBlockLog) || z.bHeaderSize < zh::kMinHeaderUnits ||
        z.dwTableOffset != uint64_t(z.bHeaderSize) * 4 || z.qwSize > 0xFFFFFFFFull)
        return false;
    return z.dwBlockCount == (z.qwSize + z.dwBlockSize - 1) / z.dwBlockSize &&
           tableEnd(z.dwTableOffset, z.dwBlockCount) <= f.qwSize;
}

unsigned long readBlock(const tagDISCFS_CDFS_FILE64 &f, const tagDISCFS_ZISOFS &z, unsigned long index,
                        unsigned long long *offset, unsigned long *length)
{
    if (!consistent(f, z))
        return refuseMedium(DFS_BAD_ENTRY);
    if (index >= z.dwBlockCount)
        return DFS_SIZE_RANGE;
    unsigned char p[2 * zisofs::kPointerBytes];
    const unsigned long status = readFile64At(f, z.dwTableOffset + uint64_t(index) * zisofs::kPointerBytes, p,
                                              sizeof p);
    if (status != DFS_OK)
        return status;
    const uint64_t from = ecma119::u32le(p, 0);
    const uint64_t to = ecma119::u32le(p, zisofs::kPointerBytes);
    // A block lies after the table, ends within the file, and is no larger
    // than its stream of one block can be.
    if (from < tableEnd(z.dwTableOffset, z.dwBlockCount) || to < from || to > f.qwSize ||
        to - from > 2 * uint64_t(z.dwBlockSize) + zisofs::kBlockSlack)
        return refuseMedium(DFS_BAD_ENTRY);
    *offset = from;
    *length = static_cast<unsigned long>(to - from);
    return DFS_OK;
}

} // namespace
} // namespace iso
} // namespace dfs

extern "C" {

// Reads and checks the zisofs header of the file against its ZF entry's
// uncompressed size and block-size log; the position stays. Returns 0; 3
// (unusable logical block size); 5 (not a zisofs file, or a header that
// disagrees with ZF or the file's size); 8; 13; 18.
unsigned long discfs_cdfs_zisofs_header(tagDISCFS_CDFS_FILE64 *file, unsigned long long zfSize,
                                        unsigned char zfBlockLog, tagDISCFS_ZISOFS *zisofs)
{
    if (zisofs)
        ut_memset(zisofs, 0, sizeof *zisofs);
    const unsigned long status = dfs::iso::checkFile64(file);
    if (status != DFS_OK)
        return status;
    if (!zisofs || !dfs::iso::mounted())
        return DFS_NOT_READY;
    return dfs::iso::readHeader(*file, zfSize, zfBlockLog, zisofs);
}

// Where block `index`'s compressed bytes lie in the file: its two pointers
// read and checked. The position stays. Returns 0; 3 (index out of range, or
// an unusable logical block size); 5 (pointers that go backwards, into the
// header or table, past the file; a record that is not this file's header);
// 8; 13; 18.
unsigned long discfs_cdfs_zisofs_block(tagDISCFS_CDFS_FILE64 *file, const tagDISCFS_ZISOFS *zisofs,
                                       unsigned long index, unsigned long long *offset, unsigned long *length)
{
    if (offset)
        *offset = 0;
    if (length)
        *length = 0;
    const unsigned long status = dfs::iso::checkFile64(file);
    if (status != DFS_OK)
        return status;
    if (!zisofs || !offset || !length || !dfs::iso::mounted())
        return DFS_NOT_READY;
    return dfs::iso::readBlock(*file, *zisofs, index, offset, length);
}

} // extern "C"
