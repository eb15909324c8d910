// A fake optical drive for tests and fuzz targets: serves an in-memory image
// through pfnPacketCommand, checks every byte of every command block against
// the five MMC commands the library may send, records every command, and fails
// or changes answers on demand.
#ifndef DISCFS_TESTS_FAKE_DRIVE_H
#define DISCFS_TESTS_FAKE_DRIVE_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <discfs/host.h>

namespace fake {

struct Command {
    uint8_t opcode = 0;
    uint32_t lba = 0;      // Read (10): first block
    uint32_t count = 0;    // Read (10): blocks; Read Track Information: track number
    uint32_t length = 0;   // length passed to pfnPacketCommand
    uint32_t allocation = 0; // allocation length field (TOC, disc and track information)
    bool failed = false;   // the drive answered with a failure
};

class FakeDrive {
public:
    explicit FakeDrive(uint32_t sectorSize = 2048);
    ~FakeDrive();
    FakeDrive(const FakeDrive &) = delete;
    FakeDrive &operator=(const FakeDrive &) = delete;

    // ---- The medium ----
    // The image: sector i is bytes [i*S, (i+1)*S). Sectors beyond it (up to the
    // capacity) read as zeros unless set in the sparse overlay.
    std::vector<uint8_t> image;
    std::map<uint32_t, std::vector<uint8_t>> sparse; // sector -> S bytes
    // A second image answered for every read after the first read of a sector
    // (a drive that changes its answer). Empty: off.
    std::vector<uint8_t> secondImage;
    uint32_t sectorSize;

    void setImage(std::vector<uint8_t> bytes) { image = std::move(bytes); }
    // Number of sectors the drive holds: capacityOverride, else the image size
    // rounded up to whole sectors, else the highest sparse sector + 1.
    uint64_t sectorCount() const;
    void setSector(uint32_t sector, const std::vector<uint8_t> &bytes); // writes into image or sparse

    // ---- Replies ----
    int64_t capacityOverride = -1;      // sectors; -1: from the image
    int64_t lastLbaOverride = -1;       // Read Capacity last LBA (e.g. 0xFFFFFFFF); -1: sectorCount-1
    int64_t blockLengthOverride = -1;   // Read Capacity block length; -1: sectorSize
    uint32_t lastSessionStart = 0;      // Read TOC format 1, bytes 8-11
    // Read TOC format 1 reply as given (cut to the length asked for); empty:
    // a standard reply whose last session starts at lastSessionStart.
    std::vector<uint8_t> tocReply;
    // Read Disc Information reply; empty: a 34-byte standard reply whose last
    // track in the last session is `lastTrack`.
    std::vector<uint8_t> discInfoReply;
    uint16_t lastTrack = 1;
    // Read Track Information replies by track; missing: a 36-byte reply whose
    // last recorded address (bytes 28-31) is lastRecorded (default: last LBA).
    std::map<uint16_t, std::vector<uint8_t>> trackInfoReply;
    int64_t lastRecorded = -1;
    bool strictReadLength = true; // Read (10) length must be blocks x sectorSize

    // ---- Faults ----
    uint64_t failNth = 0;        // fail the n-th command (1-based), once
    uint64_t failFromNth = 0;    // fail every command from the n-th on
    std::set<uint32_t> failSectors; // fail any Read (10) touching these sectors
    std::set<uint8_t> failOpcodes;  // fail every command with this opcode

    // ---- Record ----
    std::vector<Command> commands;
    std::vector<std::string> violations; // command blocks that break the protocol
    bool recording = true;
    std::function<void(const Command &)> onCommand; // e.g. the tool's --trace
    uint64_t commandCount() const { return issued_; }
    uint64_t sectorsTransferred() const { return sectorsRead_; }
    void clearLog();

    // The callback table bound to this drive and to `heap` allocation hooks.
    PFN_CDFS_UDF_PACKET_COMMAND packetFunction() const;
    tagCDFS_UDF_CALLBACK_TABLE table(PFN_CDFS_UDF_MALLOC m, PFN_CDFS_UDF_FREE f) const;

    int execute(const unsigned char *cdb, unsigned char *buffer, unsigned long length);

private:
    int slot_;
    uint64_t issued_ = 0;
    uint64_t sectorsRead_ = 0;
    std::map<uint32_t, unsigned> reads_; // sector -> times read (for secondImage)
    mutable std::mutex mutex_;

    void violation(const std::string &what);
    void readSector(uint32_t sector, uint8_t *dst);
    uint64_t lastLba() const;
};

// Packet-command helpers for tests that build command expectations.
std::string describe(const Command &c);

} // namespace fake

#endif
