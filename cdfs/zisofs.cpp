// discfs_cdfs_zisofs_header and discfs_cdfs_zisofs_block: the header and
// block pointers of a zisofs or zisofs2 compressed file (see zisofs.h),
// every field checked against the Rock Ridge ZF entry and the file's size. The library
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

// The fields that tell the two formats apart.
struct Format {
    unsigned char version;
    unsigned headerBytes;
    unsigned minUnits;
    unsigned minLog, maxLog;
    unsigned pointerBytes;
};
constexpr Format kZisofs{1, zisofs::header::kSize, zisofs::header::kSize / 4, zisofs::header::kMinBlockLog,
                         zisofs::header::kMaxBlockLog, zisofs::header::kPointerBytes};
constexpr Format kZisofs2{2, zisofs::header2::kSize, zisofs::header2::kSize / 4, zisofs::header2::kMinBlockLog,
                          zisofs::header2::kMaxBlockLog, zisofs::header2::kPointerBytes};

const Format *formatOf(unsigned version)
{
    return version == 1 ? &kZisofs : version == 2 ? &kZisofs2 : nullptr;
}

uint64_t u64le(const unsigned char *p, unsigned at)
{
    return uint64_t(ecma119::u32le(p, at)) | uint64_t(ecma119::u32le(p, at + 4)) << 32;
}

uint64_t tableEnd(uint64_t tableOffset, uint64_t blockCount, unsigned pointerBytes)
{
    return tableOffset + (blockCount + 1) * pointerBytes;
}

// The header's fields as recorded, in either format; false when the magic is neither.
struct Recorded {
    const Format *format;
    uint64_t size;
    unsigned units, log;
    bool algorithmKnown;
};

bool decode(const unsigned char *h, uint64_t fileSize, Recorded *r)
{
    namespace z1 = zisofs::header;
    namespace z2 = zisofs::header2;
    if (fileSize >= z1::kSize && ut_memcmp(h + z1::kMagic, z1::kMagicBytes, zisofs::kMagicLength) == 0) {
        *r = Recorded{&kZisofs, ecma119::u32le(h, z1::kUncompressedSize), h[z1::kHeaderSize], h[z1::kBlockLog], true};
        return true;
    }
    if (fileSize >= z2::kSize && ut_memcmp(h + z2::kMagic, z2::kMagicBytes, zisofs::kMagicLength) == 0) {
        *r = Recorded{&kZisofs2, u64le(h, z2::kUncompressedSize), h[z2::kHeaderSize], h[z2::kBlockLog],
                      h[z2::kAlgorithm] == z2::kZlib};
        return true;
    }
    return false;
}

unsigned long readHeader(const tagDISCFS_CDFS_FILE64 &f, uint64_t zfSize, unsigned zfBlockLog,
                         tagDISCFS_ZISOFS *z)
{
    unsigned char h[zisofs::kLongestHeader];
    const unsigned long n = f.qwSize < sizeof h ? static_cast<unsigned long>(f.qwSize) : sizeof h;
    const unsigned long status = readFile64At(f, 0, h, n);
    if (status != DFS_OK)
        return status;
    Recorded r;
    if (!decode(h, f.qwSize, &r))
        return refuseMedium(DFS_BAD_ENTRY);
    const Format &fmt = *r.format;
    if (!r.algorithmKnown || r.size != zfSize || r.units < fmt.minUnits || r.log < fmt.minLog ||
        r.log > fmt.maxLog || r.log != zfBlockLog)
        return refuseMedium(DFS_BAD_ENTRY);
    const uint64_t blockSize = uint64_t(1) << r.log;
    const uint64_t blocks = (r.size + blockSize - 1) / blockSize;
    const uint64_t offset = uint64_t(r.units) * 4;
    // The table lies within the file, so its pointers are counted in 32 bits.
    if (blocks >= 0xFFFFFFFFull || tableEnd(offset, blocks, fmt.pointerBytes) > f.qwSize)
        return refuseMedium(DFS_BAD_ENTRY);
    z->qwSize = r.size;
    z->dwBlockSize = static_cast<unsigned long>(blockSize);
    z->dwBlockCount = static_cast<unsigned long>(blocks);
    z->dwTableOffset = static_cast<unsigned long>(offset);
    z->bHeaderSize = static_cast<unsigned char>(r.units);
    z->bBlockLog = static_cast<unsigned char>(r.log);
    z->bVersion = fmt.version;
    z->bPointerSize = static_cast<unsigned char>(fmt.pointerBytes);
    return DFS_OK;
}

// The record a host passes back holds what readHeader gives for a file of this size.
const Format *consistent(const tagDISCFS_CDFS_FILE64 &f, const tagDISCFS_ZISOFS &z)
{
    const Format *fmt = formatOf(z.bVersion);
    if (!fmt || z.bPointerSize != fmt->pointerBytes || z.bBlockLog < fmt->minLog || z.bBlockLog > fmt->maxLog ||
        z.dwBlockSize != (1ul << z.bBlockLog) || z.bHeaderSize < fmt->minUnits ||
        z.dwTableOffset != uint64_t(z.bHeaderSize) * 4)
        return nullptr;
    const uint64_t blocks = (z.qwSize + z.dwBlockSize - 1) / z.dwBlockSize;
    if (z.dwBlockCount != blocks || tableEnd(z.dwTableOffset, blocks, fmt->pointerBytes) > f.qwSize)
        return nullptr;
    return fmt;
}

unsigned long readBlock(const tagDISCFS_CDFS_FILE64 &f, const tagDISCFS_ZISOFS &z, unsigned long index,
                        unsigned long long *offset, unsigned long *length)
{
    const Format *fmt = consistent(f, z);
    if (!fmt)
        return refuseMedium(DFS_BAD_ENTRY);
    if (index >= z.dwBlockCount)
        return DFS_SIZE_RANGE;
    const unsigned w = fmt->pointerBytes;
    unsigned char p[2 * zisofs::header2::kPointerBytes];
    const unsigned long status = readFile64At(f, z.dwTableOffset + uint64_t(index) * w, p, 2 * w);
    if (status != DFS_OK)
        return status;
    const uint64_t from = w == 4 ? ecma119::u32le(p, 0) : u64le(p, 0);
    const uint64_t to = w == 4 ? ecma119::u32le(p, w) : u64le(p, w);
    // A block lies after the table, ends within the file, and is no larger
    // than its stream of one block can be.
    if (from < tableEnd(z.dwTableOffset, z.dwBlockCount, w) || to < from || to > f.qwSize ||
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
