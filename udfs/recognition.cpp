// UDF volume recognition (ECMA-167 2/8.3 Volume Recognition Sequence), the
// anchor search (3/8.4.2.1 Anchor Volume Descriptor Pointer), and the
// descriptor tag check (3/7.2) with its buffer-length protocol.
#include <stdint.h>
#include <string.h>

#include <discfs/udfs.h>

#include "udfs/volume_internal.h"

using namespace ecma167;

namespace {

constexpr unsigned long kProbeBytes = 512;
// ECMA-167 2/8.3: the recognition sequence starts at byte 32768 and takes one
// 2048-byte step per descriptor (one sector per descriptor on larger sectors).
constexpr unsigned long kRecognitionStart = 32768;
constexpr unsigned long kRecognitionStep = 2048;
constexpr unsigned long kUnknownCapacityLimit = 0x8000;
constexpr unsigned long kFirstAnchor = 256;
constexpr unsigned long kLastResortAnchor = 512;
constexpr unsigned long kAnchorScanSteps = 59;
// Sectors 256, N - 256 and N; two sound anchors settle the search.
constexpr unsigned kAnchorPlaces = 3;
constexpr unsigned kAnchorsAgreeing = 2;

bool identifierIs(const unsigned char *vsd, const char *id)
{
    return memcmp(vsd + vsd::kStandardIdentifier, id, vsd::kStandardIdentifierLength) == 0;
}

unsigned long scanLimit(const CUdfsVol *vol)
{
    return vol->m_dwLastSector == dfs::udf::kUnknownLastSector ? kUnknownCapacityLimit : vol->m_dwLastSector;
}

// The first 512 bytes of a sector, zeroed first so a short read leaves no
// stale bytes.
unsigned long probe(CUdfsVol *vol, unsigned long sector, unsigned char *buf)
{
    memset(buf, 0, kProbeBytes);
    return vol->m_pHelper->ReadData(buf, sector, 0, kProbeBytes, vol->m_dwBlockSize);
}

// A sound anchor tag; an anchor whose CRC covers more than the 512 bytes read
// is accepted without its CRC.
bool anchorValid(CUdfsVol *vol, unsigned long sector, unsigned char *buf)
{
    unsigned long len = kProbeBytes;
    const unsigned long status =
        vol->CheckVD(reinterpret_cast<tagVolStructDesc *>(buf), kAnchorVolumeDescriptorPointer, sector, &len);
    return status == DFS_OK || (status == DFS_SIZE_RANGE && len > kProbeBytes);
}

unsigned long mainLength(const unsigned char *anchor) { return u32(anchor, avdp::kMainExtent); }

unsigned long takeAnchor(CUdfsVol *vol, const unsigned char *anchor)
{
    if (mainLength(anchor) == 0)
        return dfs::refuseMedium(DFS_UNUSABLE);
    vol->m_MainVDS.dwLength = u32(anchor, avdp::kMainExtent);
    vol->m_MainVDS.dwLocation = u32(anchor, avdp::kMainExtent + extentad::kLocation);
    vol->m_ReserveVDS.dwLength = u32(anchor, avdp::kReserveExtent);
    vol->m_ReserveVDS.dwLocation = u32(anchor, avdp::kReserveExtent + extentad::kLocation);
    return DFS_OK;
}

// The sound anchors met during the search: how many, and the last of them
// with its sector.
struct AnchorTally {
    unsigned counted = 0;
    unsigned long lastSector = 0;
    unsigned char last[kProbeBytes];

    bool settled() const { return counted >= kAnchorsAgreeing; }
    void count(unsigned long sector, const unsigned char *anchor)
    {
        ++counted;
        lastSector = sector;
        memcpy(last, anchor, kProbeBytes);
    }
};

// Sectors 256, N - 256 and N, each probed once; a failed read there counts
// as no anchor.
void tallyAnchorPlaces(CUdfsVol *vol, unsigned char *buf, AnchorTally &tally)
{
    const unsigned long n = vol->m_dwLastSector;
    const unsigned long places[kAnchorPlaces] = {kFirstAnchor, n - kFirstAnchor, n};
    const bool present[kAnchorPlaces] = {true, n > kFirstAnchor, true};
    for (unsigned i = 0; i < kAnchorPlaces && !tally.settled(); ++i) {
        if (!present[i])
            continue;
        bool seen = false;
        for (unsigned j = 0; j < i; ++j)
            seen |= present[j] && places[j] == places[i];
        if (seen)
            continue;
        if (probe(vol, places[i], buf) == DFS_OK && anchorValid(vol, places[i], buf))
            tally.count(places[i], buf);
    }
}

// The scan in 59 steps over the medium (or the first 0x8000 sectors of one
// of unknown capacity). A sector that cannot be read is passed over; any
// other failed read ends the search with its status.
unsigned long scanForAnchors(CUdfsVol *vol, unsigned char *buf, AnchorTally &tally)
{
    const unsigned long L = scanLimit(vol);
    const unsigned long step = L / kAnchorScanSteps;
    if (tally.settled() || step == 0)
        return DFS_OK;
    for (uint64_t s = step; s < L && !tally.settled(); s += step) {
        const unsigned long sector = static_cast<unsigned long>(s);
        const unsigned long status = probe(vol, sector, buf);
        if (status == DFS_IO_ERROR)
            continue;
        if (status != DFS_OK)
            return status;
        if (anchorValid(vol, sector, buf))
            tally.count(sector, buf);
    }
    return DFS_OK;
}

// A search short of two anchors: the anchor at 512 when none was found; a
// lone anchor at 256 read again and sound the second time; nothing else.
unsigned long takeFallbackAnchor(CUdfsVol *vol, unsigned char *buf, const AnchorTally &tally)
{
    unsigned long sector = kLastResortAnchor;
    if (tally.counted != 0) {
        if (tally.lastSector != kFirstAnchor)
            return dfs::refuseMedium(DFS_UNUSABLE);
        sector = kFirstAnchor;
    }
    const unsigned long status = probe(vol, sector, buf);
    if (status != DFS_OK)
        return status;
    if (!anchorValid(vol, sector, buf))
        return dfs::refuseMedium(DFS_UNUSABLE);
    return takeAnchor(vol, buf);
}

} // namespace

// 0 when an NSR02 or NSR03 descriptor (type 0, version 1) is met before an
// unknown identifier. Returns 0, 15, 18 (no helper) or the read status.
unsigned long CUdfsVol::CheckForNSR()
{
    if (!m_pHelper)
        return DFS_NOT_READY;
    const unsigned long L = scanLimit(this);
    if (L < 16 || m_dwBlockSize == 0)
        return dfs::refuseMedium(DFS_UNUSABLE);
    const unsigned long step = m_dwBlockSize < kRecognitionStep ? kRecognitionStep / m_dwBlockSize : 1;
    unsigned char buf[kProbeBytes];
    for (uint64_t s = kRecognitionStart / m_dwBlockSize; s <= L; s += step) {
        const unsigned long status = probe(this, static_cast<unsigned long>(s), buf);
        if (status != DFS_OK)
            return status;
        if (identifierIs(buf, vsd::kNSR02) || identifierIs(buf, vsd::kNSR03)) {
            if (buf[vsd::kStructureType] == vsd::kNsrStructureType &&
                buf[vsd::kStructureVersion] == vsd::kNsrStructureVersion)
                return DFS_OK;
            continue;
        }
        if (identifierIs(buf, vsd::kBEA01) || identifierIs(buf, vsd::kBOOT2) || identifierIs(buf, vsd::kCD001) ||
            identifierIs(buf, vsd::kCDW02) || identifierIs(buf, vsd::kTEA01))
            continue;
        return dfs::refuseMedium(DFS_UNUSABLE);
    }
    return dfs::refuseMedium(DFS_UNUSABLE);
}

// Finds an Anchor Volume Descriptor Pointer: sector 256 at once, else two
// anchors among 256, N - 256, N and a scan in 59 steps, else the anchor at
// 512, else a lone anchor at 256 read again. Fills m_MainVDS and m_ReserveVDS.
// Returns 0, 15 (no acceptable anchor, main extent length 0), 18 (no helper)
// or a read status.
unsigned long CUdfsVol::GetAnchorVDPointerInfo()
{
    if (!m_pHelper)
        return DFS_NOT_READY;
    unsigned char buf[kProbeBytes];
    if (probe(this, kFirstAnchor, buf) == DFS_OK && anchorValid(this, kFirstAnchor, buf) && mainLength(buf) != 0)
        return takeAnchor(this, buf);
    AnchorTally tally;
    tallyAnchorPlaces(this, buf, tally);
    const unsigned long status = scanForAnchors(this, buf, tally);
    if (status != DFS_OK)
        return status;
    if (!tally.settled())
        return takeFallbackAnchor(this, buf, tally);
    return takeAnchor(this, tally.last);
}

// The 512-byte buffer check, then the identifier and the tag. Returns 0, 3
// (buffer below 512 bytes: 512 stored; or the tag's needed length), 2, 16,
// 17, 18 (null argument, unknown expected identifier), 19.
unsigned long CUdfsVol::CheckVD(tagVolStructDesc *desc, unsigned long tagId, unsigned long location,
                                unsigned long *bufLen)
{
    if (!desc || !bufLen)
        return DFS_NOT_READY;
    if (*bufLen < kProbeBytes) {
        *bufLen = kProbeBytes;
        return DFS_SIZE_RANGE;
    }
    const unsigned long status = CheckVDType(desc, tagId);
    if (status != DFS_OK)
        return status;
    return CheckVDTag(desc, location, bufLen);
}

// Returns 0, 16 (the identifier differs from an expected 2, 259, 260 or 261)
// or 18 (an identifier outside the ranges of ECMA-167 parts 3 and 4).
unsigned long CUdfsVol::CheckVDType(tagVolStructDesc *desc, unsigned long tagId)
{
    switch (tagId) {
    case kAnchorVolumeDescriptorPointer:
    case kIndirectEntry:
    case kTerminalEntry:
    case kFileEntry:
        if (!desc)
            return DFS_NOT_READY;
        if (u16(desc, tag::kIdentifier) != tagId)
            return dfs::refuseMedium(DFS_WRONG_TAG_ID);
        return DFS_OK;
    default:
        break;
    }
    if (tagId <= kLogicalVolumeIntegrityDescriptor || (tagId >= kFileSetDescriptor && tagId <= kExtendedFileEntry))
        return DFS_OK;
    return DFS_NOT_READY;
}

// Checks version, reserved byte, location, checksum and CRC of the tag.
// Returns 0, 2 (version neither 2 nor 3), 3 (buffer too short for the tag or
// for its CRC Length: the needed length is stored), 17, 18 (null argument),
// 19 (another location).
unsigned long CUdfsVol::CheckVDTag(tagVolStructDesc *desc, unsigned long location, unsigned long *bufLen)
{
    if (!desc || !bufLen)
        return DFS_NOT_READY;
    if (*bufLen < tag::kSize) {
        *bufLen = tag::kSize;
        return DFS_SIZE_RANGE;
    }
    const unsigned char *t = desc->abTag;
    const unsigned version = u16(t, tag::kVersion);
    if (version != tag::kVersionNsr02 && version != tag::kVersionNsr03)
        return dfs::refuseMedium(DFS_BAD_VOLUME);
    if (t[tag::kReserved] != 0)
        return dfs::refuseMedium(DFS_BAD_TAG);
    if (u32(t, tag::kLocation) != location)
        return dfs::refuseMedium(DFS_WRONG_TAG_LOCATION);
    unsigned sum = 0;
    for (unsigned i = 0; i < tag::kSize; ++i)
        if (i != tag::kChecksum)
            sum += t[i];
    if ((sum & 0xFF) != t[tag::kChecksum])
        return dfs::refuseMedium(DFS_BAD_TAG);
    const unsigned long crcLength = u16(t, tag::kCrcLength);
    if (crcLength == 0)
        return DFS_OK;
    if (*bufLen < tag::kSize + crcLength) {
        *bufLen = tag::kSize + crcLength;
        return DFS_SIZE_RANGE;
    }
    const unsigned short crc = ut_ComputeCRC_ITU_T_V41(t + tag::kSize, crcLength);
    if (crc != u16(t, tag::kCrc))
        return dfs::refuseMedium(DFS_BAD_TAG);
    return DFS_OK;
}
