// What the fuzz targets share: the fuzz input served as a disc through the
// fake drive (optionally with the drive's replies taken from the input too),
// and the checks that turn misbehaviour into a crash the fuzzer reports.
#ifndef DISCFS_FUZZ_HOST_H
#define DISCFS_FUZZ_HOST_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "support/fake_drive.h"
#include "support/fake_heap.h"

namespace fuzz {

// Inputs that begin with this tag carry the drive's replies before the image:
// tag (4), sector size selector (1), Read Capacity last LBA (4), block length
// (4), last session start (4), Disc Information reply (34), Track Information
// reply (36); then the image.
constexpr char kRepliesTag[4] = {'R', 'P', 'L', 'Y'};
constexpr size_t kRepliesHeader = 4 + 1 + 4 + 4 + 4 + 34 + 36;

// The largest host block a fuzz run hands out: keeps runs fast. A VAT may be
// capped higher by the library; beyond this the allocation just fails.
constexpr unsigned long kMaxAllocation = 16ul << 20;

// Inputs (after the optional reply header) that begin with this tag hold a
// sparse medium: tag (4), sector count (4), then runs of sector number (4),
// run length in sectors (2) and the run's bytes; sectors not given are zero.
constexpr char kSparseTag[4] = {'S', 'P', 'R', 'S'};
// A sparse medium holds at most this many sectors (32 GiB of 2048-byte sectors).
constexpr uint32_t kMaxSparseSectors = 1u << 24;

// Sectors the fake medium holds at least, whatever the input's length.
constexpr uint64_t kMinimumSectors = 1024;

inline uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

[[noreturn]] inline void finding(const char *what, unsigned long value = 0)
{
    std::fprintf(stderr, "FINDING: %s (%lu)\n", what, value);
    std::abort();
}

// With DISCFS_FUZZ_TRACE set, replays say what the mount made of each input.
inline void trace(const char *call, unsigned long status)
{
    static const bool on = std::getenv("DISCFS_FUZZ_TRACE") != nullptr;
    if (on)
        std::fprintf(stderr, "%s: %lu\n", call, status);
}

inline void expectStatus(unsigned long status, std::initializer_list<unsigned long> allowed, const char *call)
{
    for (unsigned long a : allowed)
        if (status == a)
            return;
    std::fprintf(stderr, "FINDING: %s returned %lu, not a status it may return\n", call, status);
    std::abort();
}

// Builds the drive for one input. sectorSizes: the sector sizes the selector picks from.
inline uint32_t sectorSizeFor(const uint8_t *data, size_t size, std::initializer_list<uint32_t> sizes)
{
    if (size >= kRepliesHeader && std::memcmp(data, kRepliesTag, 4) == 0) {
        const uint32_t *list = sizes.begin();
        return list[data[4] % sizes.size()];
    }
    return *sizes.begin();
}

inline void loadInput(fake::FakeDrive &drive, const uint8_t *data, size_t size)
{
    drive.strictReadLength = true;
    if (size >= kRepliesHeader && std::memcmp(data, kRepliesTag, 4) == 0) {
        const uint8_t *r = data + 5;
        drive.lastLbaOverride = le32(r);
        drive.blockLengthOverride = le32(r + 4);
        drive.lastSessionStart = le32(r + 8);
        drive.discInfoReply.assign(r + 12, r + 12 + 34);
        drive.trackInfoReply[uint16_t(drive.discInfoReply[6] | (drive.discInfoReply[11] << 8))].assign(r + 46, r + 82);
        // A drive whose Read Capacity lies about the block length is asked for
        // other lengths than its sectors hold; it answers what it has.
        drive.strictReadLength = false;
        data += kRepliesHeader;
        size -= kRepliesHeader;
    }
    if (size >= 8 && std::memcmp(data, kSparseTag, 4) == 0) {
        uint32_t sectors = le32(data + 4);
        if (sectors > kMaxSparseSectors)
            sectors = kMaxSparseSectors;
        const size_t S = drive.sectorSize;
        size_t at = 8;
        while (at + 6 <= size) {
            const uint32_t first = le32(data + at);
            const unsigned run = unsigned(data[at + 4] | (data[at + 5] << 8));
            at += 6;
            for (unsigned k = 0; k < run && at < size; ++k, at += S) {
                if (uint64_t(first) + k >= sectors)
                    break;
                std::vector<uint8_t> sector(S, 0);
                std::memcpy(sector.data(), data + at, std::min(S, size - at));
                drive.sparse[first + k] = std::move(sector);
            }
        }
        drive.image.clear();
        drive.capacityOverride = int64_t(sectors > kMinimumSectors ? sectors : kMinimumSectors);
        if (drive.trackInfoReply.empty() && !drive.sparse.empty())
            drive.lastRecorded = int64_t(drive.sparse.rbegin()->first);
        drive.recording = false;
        return;
    }
    drive.image.assign(data, data + size);
    // Seeds are cut after their last non-zero sector; the medium goes on with
    // zero sectors, so the trailing anchors and file data need not be stored.
    const uint64_t stored = (size + drive.sectorSize - 1) / drive.sectorSize;
    drive.capacityOverride = int64_t(stored > kMinimumSectors ? stored : kMinimumSectors);
    // Write-once media end where the data ends: the VAT is in the last sector written.
    if (drive.trackInfoReply.empty() && stored)
        drive.lastRecorded = int64_t(stored - 1);
    drive.recording = false;
}

inline void expectClean(fake::FakeDrive &drive, fake::FakeHeap &heap)
{
    if (heap.liveBlocks() != 0)
        finding("host blocks outstanding after unmount", heap.liveBlocks());
    if (!heap.violations.empty())
        finding(heap.violations.front().c_str());
    if (!drive.violations.empty())
        finding(drive.violations.front().c_str());
}

} // namespace fuzz

#endif
