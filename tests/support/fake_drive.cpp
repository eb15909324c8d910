// The fake drive: decodes and checks the five MMC commands and serves an image.
#include "fake_drive.h"

#include <cstdio>
#include <cstring>

namespace fake {

namespace {

// Plays an optical drive behind a plain function pointer. That pointer type carries no context
// argument, so each FakeDrive claims a slot in g_slots and hands out the trampoline compiled for
// that slot, which forwards to execute. There a command is numbered, checked for form, failed if a
// fault applies, answered from the image or the reply settings, then logged and shown to
// onCommand. Sector contents come from readSector, which chooses between the image, the sparse
// overlay and the second image. The slot mutex guards claiming and freeing slots, and mutex_
// guards the log and counters of one drive.
constexpr int kSlots = 16;
FakeDrive *g_slots[kSlots];
std::mutex g_slotMutex;

template <int I> int trampoline(int unit, const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    FakeDrive *d = g_slots[I];
    // Only unit 0 exists. A call refused here returns -1 without being numbered or logged, unlike
    // a failure inside execute, which returns 1.
    if (!d || unit != 0)
        return -1;
    return d->execute(cdb, buffer, length);
}

using Packet = int (*)(int, const unsigned char *, unsigned char *, unsigned long);
constexpr Packet kTrampolines[kSlots] = {
    trampoline<0>,  trampoline<1>,  trampoline<2>,  trampoline<3>,  trampoline<4>,  trampoline<5>,
    trampoline<6>,  trampoline<7>,  trampoline<8>,  trampoline<9>,  trampoline<10>, trampoline<11>,
    trampoline<12>, trampoline<13>, trampoline<14>, trampoline<15>};

// The top byte is widened before the shift because a value of 0x80 or more shifted by 24 would not
// fit a signed int; the lower bytes fit.
uint32_t be32(const unsigned char *p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
uint16_t be16(const unsigned char *p) { return uint16_t((p[0] << 8) | p[1]); }
void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

std::string hex(const unsigned char *cdb)
{
    char s[64];
    std::snprintf(s, sizeof s, "%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x", cdb[0], cdb[1],
                  cdb[2], cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9], cdb[10], cdb[11]);
    return s;
}

// Bytes that must be zero for each command (all bytes the table does not name).
bool zeroExcept(const unsigned char *cdb, std::initializer_list<int> named)
{
    // Byte 0 is the opcode and is skipped. The loop runs to byte 11 even for 10-byte commands, so
    // callers must always pass a 12-byte block with zero padding.
    for (int i = 1; i < 12; ++i) {
        bool isNamed = false;
        for (int n : named)
            isNamed |= n == i;
        if (!isNamed && cdb[i] != 0)
            return false;
    }
    return true;
}

} // namespace

FakeDrive::FakeDrive(uint32_t size) : sectorSize(size), slot_(-1)
{
    std::lock_guard<std::mutex> lock(g_slotMutex);
    for (int i = 0; i < kSlots; ++i)
        if (!g_slots[i]) {
            g_slots[i] = this;
            slot_ = i;
            break;
        }
    // There are only 16 trampolines, so a 17th drive alive at the same time cannot be reached and
    // the process stops.
    if (slot_ < 0) {
        std::fprintf(stderr, "FakeDrive: no free slot\n");
        std::abort();
    }
}

FakeDrive::~FakeDrive()
{
    std::lock_guard<std::mutex> lock(g_slotMutex);
    // From here the slot's trampoline answers -1 until another drive claims the slot, so a
    // callback table must not be used after its drive is gone.
    g_slots[slot_] = nullptr;
}

PFN_CDFS_UDF_PACKET_COMMAND FakeDrive::packetFunction() const { return kTrampolines[slot_]; }

tagCDFS_UDF_CALLBACK_TABLE FakeDrive::table(PFN_CDFS_UDF_MALLOC m, PFN_CDFS_UDF_FREE f) const
{
    tagCDFS_UDF_CALLBACK_TABLE t;
    t.pfnPacketCommand = packetFunction();
    t.pfnMalloc = m;
    t.pfnFree = f;
    return t;
}

uint64_t FakeDrive::sectorCount() const
{
    if (capacityOverride >= 0)
        return uint64_t(capacityOverride);
    // Rounds up: 5000 bytes in 2048-byte sectors make 3. The map is sorted, so rbegin is the
    // highest overlay sector, and the larger of the two counts wins.
    uint64_t n = (image.size() + sectorSize - 1) / sectorSize;
    if (!sparse.empty() && uint64_t(sparse.rbegin()->first) + 1 > n)
        n = uint64_t(sparse.rbegin()->first) + 1;
    return n;
}

uint64_t FakeDrive::lastLba() const
{
    if (lastLbaOverride >= 0)
        return uint64_t(lastLbaOverride);
    const uint64_t n = sectorCount();
    // An empty medium reports address 0, as 0 - 1 would wrap round.
    return n ? n - 1 : 0;
}

void FakeDrive::setSector(uint32_t sector, const std::vector<uint8_t> &bytes)
{
    std::vector<uint8_t> s(bytes);
    s.resize(sectorSize, 0);
    const uint64_t at = uint64_t(sector) * sectorSize;
    // Only a sector lying wholly inside the image is written there. With a 5000-byte image, sector
    // 2 would end at byte 6144, so it goes to the overlay, which readSector prefers to the image.
    if (at + sectorSize <= image.size())
        std::memcpy(image.data() + at, s.data(), sectorSize);
    else
        sparse[sector] = s;
}

void FakeDrive::clearLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    commands.clear();
    // Numbering starts again at 1, so failNth and failFromNth count from here. Fault settings and
    // violations stay as they are.
    issued_ = 0;
    sectorsRead_ = 0;
    reads_.clear();
}

void FakeDrive::violation(const std::string &what) { violations.push_back(what); }

void FakeDrive::readSector(uint32_t sector, uint8_t *dst)
{
    bool again = false;
    if (!secondImage.empty()) // counting reads costs a map update per sector
        again = reads_[sector]++ > 0;
    const std::vector<uint8_t> &src = again ? secondImage : image;
    const uint64_t at = uint64_t(sector) * sectorSize;
    auto sp = sparse.find(sector);
    // The overlay belongs to the first image; a repeated read answered from secondImage ignores
    // it.
    if (sp != sparse.end() && &src == &image)
        std::memcpy(dst, sp->second.data(), sectorSize);
    else if (at + sectorSize <= src.size())
        std::memcpy(dst, src.data() + at, sectorSize);
    else {
        // A sector past the end is all zeros, and one that straddles it keeps its real bytes:
        // sector 2 of a 5000-byte image gets 904 bytes and 1144 zeros.
        std::memset(dst, 0, sectorSize);
        if (at < src.size())
            std::memcpy(dst, src.data() + at, src.size() - at);
    }
}

int FakeDrive::execute(const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Command c;
    c.opcode = cdb[0];
    c.length = uint32_t(length);
    // Counted before the checks, so a rejected or unknown command also uses up a number.
    ++issued_;
    // fail is an ordinary drive error and leaves no violation; bad, set by reject, means the
    // caller broke the protocol. Either one suppresses the reply and makes the result 1.
    bool fail = (failNth && issued_ == failNth) || (failFromNth && issued_ >= failFromNth) ||
                failOpcodes.count(c.opcode);
    bool bad = false;
    auto reject = [&](const std::string &why) {
        violation(why + ": " + hex(cdb));
        bad = true;
    };
    if (!buffer && length)
        reject("null reply buffer");

    switch (cdb[0]) {
    case 0x28: { // Read (10)
        c.lba = be32(cdb + 2);
        c.count = be16(cdb + 7);
        if (!zeroExcept(cdb, {2, 3, 4, 5, 7, 8}))
            reject("Read (10) with stray bytes");
        if (c.count == 0)
            reject("Read (10) of zero blocks");
        if (strictReadLength && uint64_t(c.count) * sectorSize != length)
            reject("Read (10) length " + std::to_string(length) + " for " + std::to_string(c.count) + " blocks");
        // Summed in 64 bits so that a start near 0xFFFFFFFF cannot wrap to a small end and pass
        // the capacity test.
        const uint64_t end = uint64_t(c.lba) + c.count;
        if (end > sectorCount())
            fail = true; // beyond the medium: ILLEGAL REQUEST
        for (uint32_t s : failSectors)
            if (s >= c.lba && s < end)
                fail = true;
        if (!fail && !bad) {
            // readSector fills a whole sector, so it works in this buffer and only what fits is
            // copied out. With strictReadLength off and a length of 3000, the second 2048-byte
            // sector gives 952 bytes.
            std::vector<uint8_t> sec(sectorSize);
            for (uint32_t i = 0; i < c.count; ++i) {
                readSector(c.lba + i, sec.data());
                const uint64_t at = uint64_t(i) * sectorSize;
                if (at < length)
                    std::memcpy(buffer + at, sec.data(), std::min<uint64_t>(sectorSize, length - at));
            }
            sectorsRead_ += c.count;
        }
        break;
    }
    case 0x25: // Read Capacity
        if (!zeroExcept(cdb, {}))
            reject("Read Capacity with stray bytes");
        if (length != 8)
            reject("Read Capacity length " + std::to_string(length));
        if (!fail && !bad) {
            // The first field is the last address, not a count: a 3-sector image answers 2.
            put32(buffer, uint32_t(lastLba()));
            put32(buffer + 4, uint32_t(blockLengthOverride >= 0 ? blockLengthOverride : sectorSize));
        }
        break;
    case 0x43: // Read TOC/PMA/ATIP, multi-session information
        c.allocation = be16(cdb + 7);
        if (cdb[1] != 0 || cdb[2] != 0x01 || c.allocation != 12 || cdb[9] != 0x40 || !zeroExcept(cdb, {2, 7, 8, 9}))
            reject("Read TOC not format 1 / allocation 12 / control 0x40");
        if (length != 12)
            reject("Read TOC length " + std::to_string(length));
        if (!fail && !bad) {
            std::memset(buffer, 0, length);
            buffer[1] = 10;  // TOC data length
            buffer[2] = 1;   // first complete session
            buffer[3] = 1;   // last complete session
            buffer[5] = 0x14; // ADR 1, data track
            buffer[6] = 1;   // first track in the last session
            put32(buffer + 8, lastSessionStart);
            // Laid over the standard reply, so a short tocReply changes only the leading bytes; 4
            // bytes leave the track number and session start standard.
            if (!tocReply.empty())
                std::memcpy(buffer, tocReply.data(), std::min<size_t>(tocReply.size(), length));
        }
        break;
    case 0x51: { // Read Disc Information
        c.allocation = be16(cdb + 7);
        if (!zeroExcept(cdb, {7, 8}))
            reject("Read Disc Information with stray bytes");
        if (c.allocation != length)
            reject("Read Disc Information allocation differs from length");
        if (!fail && !bad) {
            std::vector<uint8_t> r = discInfoReply;
            if (r.empty()) {
                r.assign(34, 0);
                r[1] = 32; // disc information length: 32 bytes follow
                r[2] = 0x0E; // complete session, complete disc
                r[3] = 1;
                r[4] = 1;
                r[5] = 1;
                // The track number is split over two separate bytes: 300 (0x012C) puts 0x2C in
                // byte 6 and 0x01 in byte 11.
                r[6] = uint8_t(lastTrack);
                r[11] = uint8_t(lastTrack >> 8);
            }
            std::memset(buffer, 0, length);
            std::memcpy(buffer, r.data(), std::min<size_t>(r.size(), length));
        }
        break;
    }
    case 0x52: { // Read Track Information
        c.allocation = be16(cdb + 7);
        c.count = uint32_t(be16(cdb + 4));
        if (cdb[1] != 0x01 || cdb[2] != 0 || cdb[3] != 0 || !zeroExcept(cdb, {1, 4, 5, 7, 8}))
            reject("Read Track Information not by track number");
        if (c.allocation != length)
            reject("Read Track Information allocation differs from length");
        if (!fail && !bad) {
            std::vector<uint8_t> r;
            auto it = trackInfoReply.find(uint16_t(c.count));
            if (it != trackInfoReply.end())
                r = it->second;
            else {
                r.assign(36, 0);
                r[1] = 34;
                r[2] = uint8_t(c.count >> 8);
                r[3] = uint8_t(c.count);
                // Address 0 is a valid setting, so only a negative lastRecorded falls back to the
                // last address of the medium.
                put32(r.data() + 28, uint32_t(lastRecorded >= 0 ? lastRecorded : lastLba()));
            }
            std::memset(buffer, 0, length);
            std::memcpy(buffer, r.data(), std::min<size_t>(r.size(), length));
        }
        break;
    }
    default:
        reject("unexpected operation code");
    }
    c.failed = fail || bad;
    // Switching recording off saves the memory of the list but leaves commandCount and the fault
    // numbering working.
    if (recording)
        commands.push_back(c);
    // Runs with mutex_ still held, so the callback must not call execute or clearLog on the same
    // drive, which would lock the mutex twice.
    if (onCommand)
        onCommand(c);
    return c.failed ? 1 : 0;
}

std::string describe(const Command &c)
{
    char s[96];
    switch (c.opcode) {
    case 0x28:
        std::snprintf(s, sizeof s, "READ10 lba=%u count=%u len=%u", c.lba, c.count, c.length);
        break;
    case 0x25:
        std::snprintf(s, sizeof s, "READCAP len=%u", c.length);
        break;
    case 0x43:
        std::snprintf(s, sizeof s, "READTOC len=%u", c.length);
        break;
    case 0x51:
        std::snprintf(s, sizeof s, "DISCINFO alloc=%u", c.allocation);
        break;
    case 0x52:
        std::snprintf(s, sizeof s, "TRACKINFO track=%u alloc=%u", c.count, c.allocation);
        break;
    default:
        std::snprintf(s, sizeof s, "OP%02x", c.opcode);
    }
    return std::string(s) + (c.failed ? " (failed)" : "");
}

} // namespace fake
