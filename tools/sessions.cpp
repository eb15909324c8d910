// discfs sessions: where each session of a disc starts, how long it is and
// which volume it holds.
#include "sessions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

namespace dtool {

namespace {

constexpr uint32_t kBlock = 2048;
// ECMA-119 6.2.1: the volume descriptor set begins at sector 16 of a session.
constexpr uint32_t kSetStart = 16;
// ECMA-119 8: a descriptor's type (byte 0) and standard identifier (1-5).
constexpr uint8_t kPrimary = 1, kTerminator = 255;
constexpr char kStandardId[] = "CD001";
// ECMA-119 8.4: volume identifier, volume space size (both-endian; the
// little-endian half at 80 is read), the type L path table (LE at 140) and
// the root directory record (its extent location, LE, at 156 + 2).
constexpr size_t kVolumeId = 40, kVolumeIdLength = 32, kVolumeSpaceSize = 80;
constexpr size_t kPathTableL = 140, kRootExtent = 158;
// Descriptors read for one set, as the library bounds it.
constexpr uint32_t kMaxDescriptors = 256;
// A CD holds at most 99 sessions (and tracks).
constexpr uint32_t kMaxSessions = 99;
// The gap a CD recorder leaves after the first session (lead-out 6750,
// lead-in 4500, pre-gap 150 sectors; later gaps are shorter), with room for
// the run-out and padding a track holds beyond its volume space.
constexpr uint32_t kRunOut = 11400 + 600;
// Sectors read at once while looking for the next set.
constexpr uint32_t kScanChunk = 32;
// Overwritable media (DVD+RW, BD-RE, files) hold no table of contents:
// xorriso writes its first session at sector 32 and keeps a copy of the
// newest session's volume descriptors at sector 16, whose volume space
// reaches from sector 0 to the end of the newest session.
constexpr uint32_t kFirstAppendedSession = 32;
// Read Track Information: tracks asked for at most (DVD+R allows more
// tracks than a CD; none of them that many).
constexpr uint32_t kMaxTracks = 999;

uint32_t be16(const unsigned char *p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool readBlocks(Device &device, uint32_t lba, uint32_t count, unsigned char *blocks)
{
    const unsigned char cdb[12] = {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba),
                                   0, uint8_t(count >> 8), uint8_t(count), 0, 0, 0};
    return device.execute(cdb, blocks, uint64_t(count) * kBlock) == 0;
}

bool readBlock(Device &device, uint32_t lba, unsigned char *block) { return readBlocks(device, lba, 1, block); }

bool isDescriptor(const unsigned char *block)
{
    return std::memcmp(block + 1, kStandardId, 5) == 0;
}

// A volume descriptor set: its primary descriptor's facts, and the first
// sector past everything the set itself places (its descriptors, the path
// table and the root directory), which no session end can precede.
struct Set {
    uint32_t spaceSize = 0;
    uint32_t root = 0;
    uint64_t floor = 0;
    std::string volumeId;
};

// The set that begins at start + 16, when it holds a primary descriptor;
// `runEnd` (if given) gets the first sector past the descriptors read.
std::optional<Set> readSet(Device &device, uint64_t start, uint64_t sectors, uint64_t *runEnd = nullptr)
{
    unsigned char block[kBlock];
    std::optional<Set> set;
    uint64_t lba = start + kSetStart;
    for (uint32_t i = 0; i < kMaxDescriptors; ++i, ++lba) {
        if (lba >= sectors || !readBlock(device, uint32_t(lba), block) || !isDescriptor(block))
            break;
        if (set)
            set->floor = std::max<uint64_t>(set->floor, lba + 1);
        if (block[0] == kTerminator)
            break;
        if (block[0] == kPrimary && !set) {
            Set s;
            s.spaceSize = le32(block + kVolumeSpaceSize);
            s.root = le32(block + kRootExtent);
            s.floor = std::max<uint64_t>({lba + 1, uint64_t(s.root) + 1, uint64_t(le32(block + kPathTableL)) + 1});
            std::string id(reinterpret_cast<const char *>(block + kVolumeId), kVolumeIdLength);
            while (!id.empty() && (id.back() == ' ' || id.back() == '\0'))
                id.pop_back();
            s.volumeId = id;
            set = s;
        }
    }
    if (runEnd)
        *runEnd = lba + 1;
    return set;
}

// Whether a set with a primary descriptor begins exactly at `start`.
bool setAt(Device &device, uint64_t start, uint64_t sectors)
{
    return start + kSetStart < sectors && readSet(device, start, sectors).has_value();
}

// The first set that begins in [from, to): the first descriptor met from
// sector from + 16 on opens it. A run of descriptors without a primary one
// is passed over whole, so that every sector is read about once.
std::optional<uint64_t> findSet(Device &device, uint64_t from, uint64_t to, uint64_t sectors)
{
    std::vector<unsigned char> chunk(size_t(kScanChunk) * kBlock);
    uint64_t lba = from + kSetStart;
    const uint64_t last = std::min(to + kSetStart, sectors);
    while (lba < last) {
        const uint32_t count = uint32_t(std::min<uint64_t>(kScanChunk, last - lba));
        uint64_t next = lba + count;
        if (readBlocks(device, uint32_t(lba), count, chunk.data())) {
            for (uint32_t i = 0; i < count; ++i) {
                if (!isDescriptor(chunk.data() + size_t(i) * kBlock))
                    continue;
                const uint64_t at = lba + i - kSetStart;
                if (readSet(device, at, sectors, &next))
                    return at;
                break;
            }
        }
        lba = std::max(next, lba + 1);
    }
    return std::nullopt;
}

// Where the session at `start` ends and the next begins (if any). The
// volume space size of a session after the first is recorded either as the
// session's own length (genisoimage and xorriso -C/-M) or as the space from
// sector 0 on: the reading that has the next set begin right at its end
// wins, then the one with a next set within a recorder's run-out; the last
// session is read as its own length unless that would reach past the image
// while the other reading fits.
struct Extent {
    uint64_t end = 0;
    std::optional<uint64_t> next;
};

Extent extentOf(Device &device, uint64_t start, const Set &set, uint64_t sectors)
{
    // A reading that ends the session before its own descriptors, path
    // table or root directory is not the writer's.
    const uint64_t own = start + set.spaceSize;
    const bool ownFits = own >= set.floor;
    std::optional<uint64_t> fromZero;
    if (start != 0 && set.spaceSize >= set.floor)
        fromZero = set.spaceSize;
    if (ownFits && setAt(device, own, sectors))
        return {own, own};
    if (fromZero && setAt(device, *fromZero, sectors))
        return {*fromZero, *fromZero};
    if (ownFits)
        if (const auto next = findSet(device, own, own + kRunOut, sectors))
            return {own, *next};
    if (fromZero)
        if (const auto next = findSet(device, *fromZero, std::min(own, *fromZero + kRunOut), sectors))
            return {*fromZero, *next};
    if ((own > sectors || !ownFits) && fromZero && *fromZero <= sectors)
        return {*fromZero, std::nullopt};
    return {own, std::nullopt};
}

// The sessions from the one at `start` on, each ending at its volume space's
// end or where the next begins, whichever comes first.
std::vector<Session> sessionsFrom(Device &device, uint64_t start, uint64_t sectors, std::vector<Set> *sets)
{
    std::vector<Session> sessions;
    while (sessions.size() < kMaxSessions) {
        const auto set = readSet(device, start, sectors);
        if (!set)
            break;
        const Extent extent = extentOf(device, start, *set, sectors);
        const uint64_t end = std::min(extent.end, extent.next.value_or(extent.end));
        Session s;
        s.number = uint32_t(sessions.size() + 1);
        s.start = uint32_t(start);
        s.size = uint32_t(std::min<uint64_t>(end > start ? end - start : 0, 0xFFFFFFFFu));
        s.volumeId = set->volumeId;
        sessions.push_back(s);
        if (sets)
            sets->push_back(*set);
        if (!extent.next || *extent.next <= start || *extent.next > 0xFFFFFFFFu)
            break;
        start = *extent.next;
    }
    return sessions;
}

// The identifier of the volume a drive's session holds, empty when none.
std::string volumeIdAt(Device &device, uint32_t start, uint64_t sectors)
{
    const auto p = readSet(device, start, sectors);
    return p ? p->volumeId : std::string();
}

// Reply of an information command asked twice, as the library asks it: the
// first two bytes announce the length, which is then asked for.
std::vector<unsigned char> askTwice(Device &device, unsigned char cdb[12], size_t minimum)
{
    unsigned char head[2] = {};
    cdb[7] = 0, cdb[8] = 2;
    if (device.execute(cdb, head, 2) != 0)
        return {};
    const uint32_t length = std::min<uint32_t>(be16(head) + 2, 0xFFFF);
    if (length < minimum)
        return {};
    std::vector<unsigned char> reply(length);
    cdb[7] = uint8_t(length >> 8), cdb[8] = uint8_t(length);
    if (device.execute(cdb, reply.data(), length) != 0)
        return {};
    return reply;
}

} // namespace

std::vector<Session> scanImageSessions(Device &device, uint64_t sectors)
{
    std::vector<Set> sets;
    std::vector<Session> sessions = sessionsFrom(device, 0, sectors, &sets);
    if (sessions.empty())
        throw SessionError("no ISO 9660 volume descriptor set at sector 16: no session found");
    // Sessions appended on overwritable media: the set at sector 16 is a copy
    // of the newest session's (the same root directory, a space reaching to
    // that session's end); the sessions themselves begin at sector 32.
    const Set &first = sets.front();
    if (first.spaceSize > kFirstAppendedSession && first.root >= kFirstAppendedSession &&
        setAt(device, kFirstAppendedSession, sectors)) {
        std::vector<Set> appendedSets;
        std::vector<Session> appended = sessionsFrom(device, kFirstAppendedSession, sectors, &appendedSets);
        if (!appended.empty() && appendedSets.back().root == first.root &&
            uint64_t(appended.back().start) + appended.back().size == first.spaceSize)
            return appended;
    }
    return sessions;
}

std::vector<Session> driveSessions(Device &device)
{
    unsigned char capacity[8] = {};
    const unsigned char readCapacity[12] = {0x25};
    uint64_t sectors = 0;
    if (device.execute(readCapacity, capacity, 8) == 0 && be32(capacity + 4) == kBlock)
        sectors = uint64_t(be32(capacity)) + 1;

    unsigned char discCdb[12] = {0x51};
    const std::vector<unsigned char> disc = askTwice(device, discCdb, 12);
    if (disc.empty())
        throw SessionError("the drive reports no disc information");
    // MMC Disc Information: last track in the last session (LSB 6, MSB 11).
    const uint32_t lastTrack = std::min<uint32_t>(disc[6] | (uint32_t(disc[11]) << 8), kMaxTracks);

    std::map<uint32_t, Session> bySession;
    for (uint32_t track = 1; track <= lastTrack; ++track) {
        unsigned char trackCdb[12] = {0x52, 0x01, 0, 0, uint8_t(track >> 8), uint8_t(track)};
        const std::vector<unsigned char> info = askTwice(device, trackCdb, 28);
        if (info.empty())
            continue;
        // Track Information: session number (LSB 3, MSB 33 when returned),
        // track start at 8, track size at 24.
        const uint32_t number = info[3] | (info.size() > 33 ? uint32_t(info[33]) << 8 : 0);
        const uint32_t start = be32(info.data() + 8), size = be32(info.data() + 24);
        if (number == 0)
            continue;
        auto it = bySession.find(number);
        if (it == bySession.end()) {
            Session s;
            s.number = number;
            s.start = start;
            s.size = size;
            bySession.emplace(number, s);
        } else {
            Session &s = it->second;
            const uint64_t end = std::max<uint64_t>(uint64_t(s.start) + s.size, uint64_t(start) + size);
            s.start = std::min(s.start, start);
            s.size = uint32_t(std::min<uint64_t>(end - s.start, 0xFFFFFFFFu));
        }
    }
    std::vector<Session> sessions;
    for (auto &[number, s] : bySession) {
        s.volumeId = volumeIdAt(device, s.start, sectors);
        sessions.push_back(s);
    }
    if (sessions.empty())
        throw SessionError("the drive reports no track information");
    return sessions;
}

const Session &sessionNumbered(const std::vector<Session> &sessions, uint32_t number)
{
    for (const Session &s : sessions)
        if (s.number == number)
            return s;
    throw SessionError("no session " + std::to_string(number) + " on this disc (sessions 1 to " +
                       std::to_string(sessions.empty() ? 0 : sessions.back().number) + ")");
}

int runSessions(const std::vector<Session> &sessions, const Display &display)
{
    std::vector<std::vector<std::string>> rows = {{"Session", "Start", "Size", "Volume identifier"}};
    for (const Session &s : sessions)
        rows.push_back({std::to_string(s.number), std::to_string(s.start), std::to_string(s.size),
                        s.volumeId.empty() ? "(none)" : display.show(s.volumeId)});
    size_t widths[3] = {};
    for (const auto &r : rows)
        for (size_t c = 0; c < 3; ++c)
            widths[c] = std::max(widths[c], r[c].size());
    for (const auto &r : rows)
        std::printf("%*s  %*s  %*s  %s\n", int(widths[0]), r[0].c_str(), int(widths[1]), r[1].c_str(),
                    int(widths[2]), r[2].c_str(), r[3].c_str());
    return 0;
}

} // namespace dtool
