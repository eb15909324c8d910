// Packet commands through SG_IO: one data-in transfer per command, with a
// timeout, the SCSI status and the sense data checked.
#include "sg_device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "text.h"

namespace dtool {

namespace {

// MMC operation codes of the five data-in commands; each is a 10-byte block.
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kReadToc = 0x43;
constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint8_t kReadTrackInformation = 0x52;
// transfer() copies this many bytes from every command block it is given, so a caller of execute()
// must pass at least ten readable bytes whatever the command.
constexpr unsigned char kCdbLength = 10;

// A drive spinning up a disc takes several seconds before it answers.
constexpr unsigned kTimeoutMs = 30000;
// SPC fixed-format sense with the additional bytes MMC drives return.
constexpr size_t kSenseLength = 32;
// SAM status GOOD.
constexpr unsigned char kStatusGood = 0;

// The fallback "command" doubles as a marker: report() compares against that exact text to decide
// whether to add the operation code in hex, so the two have to change together.
const char *commandName(uint8_t op)
{
    switch (op) {
    case kRead10: return "READ(10)";
    case kReadCapacity: return "READ CAPACITY";
    case kReadToc: return "READ TOC";
    case kReadDiscInformation: return "READ DISC INFORMATION";
    case kReadTrackInformation: return "READ TRACK INFORMATION";
    default: return "command";
    }
}

// SPC sense keys.
const char *senseKeyName(unsigned key)
{
    static const char *const names[16] = {
        "no sense",        "recovered error", "not ready",      "medium error",
        "hardware error",  "illegal request", "unit attention", "data protect",
        "blank check",     "vendor specific", "copy aborted",   "aborted command",
        "equal",           "volume overflow", "miscompare",     "completed"};
    // The mask keeps the index within the 16 entries, whatever the caller passes.
    return names[key & 0x0F];
}

// The additional sense codes an optical drive reports most often.
const char *ascName(unsigned asc, unsigned ascq)
{
    struct Code {
        uint8_t asc, ascq;
        const char *name;
    };
    static const Code codes[] = {
        {0x04, 0x00, "logical unit not ready"},
        {0x04, 0x01, "becoming ready"},
        {0x11, 0x00, "unrecovered read error"},
        {0x11, 0x05, "L-EC uncorrectable error"},
        {0x11, 0x06, "CIRC unrecovered error"},
        {0x15, 0x00, "random positioning error"},
        {0x20, 0x00, "invalid command operation code"},
        {0x21, 0x00, "logical block address out of range"},
        {0x24, 0x00, "invalid field in command block"},
        {0x28, 0x00, "medium may have changed"},
        {0x29, 0x00, "power on or reset"},
        {0x30, 0x00, "incompatible medium"},
        {0x30, 0x02, "cannot read medium: incompatible format"},
        {0x3A, 0x00, "medium not present"},
        {0x3A, 0x01, "medium not present, tray closed"},
        {0x3A, 0x02, "medium not present, tray open"},
        {0x57, 0x00, "unable to recover table of contents"},
        {0x64, 0x00, "illegal mode for this track"},
    };
    // Both codes must match exactly; there is no fallback to an entry with the same ASC and
    // another ASCQ.
    for (const Code &c : codes)
        if (c.asc == asc && c.ascq == ascq)
            return c.name;
    // Null lets describeSense() leave out the words and still print the numbers.
    return nullptr;
}

// Gives exactly two digits of the low byte. Higher bits are dropped, so 0x107 prints as 07, and
// four characters are room enough for the digits and the NUL.
std::string hex2(unsigned v)
{
    char s[4];
    std::snprintf(s, sizeof s, "%02X", v & 0xFF);
    return s;
}

uint32_t be32(const unsigned char *p)
{
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as a
    // plain int would run into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

std::string describeSense(const unsigned char *sense, size_t length)
{
    if (length == 0)
        return "no sense data";
    // The top bit is a separate flag in fixed-format sense, so a first byte of F0 is treated as
    // response code 70.
    const unsigned code = sense[0] & 0x7F;
    unsigned key = 0, asc = 0, ascq = 0;
    // The length limits follow from the highest byte read: fixed format keeps ASC and ASCQ in
    // bytes 12 and 13, hence 14 bytes, while descriptor format has all three values in bytes 1 to
    // 3, hence 4.
    if ((code == 0x70 || code == 0x71) && length >= 14) {
        key = sense[2] & 0x0F, asc = sense[12], ascq = sense[13];
    } else if ((code == 0x72 || code == 0x73) && length >= 4) {
        key = sense[1] & 0x0F, asc = sense[2], ascq = sense[3];
    } else {
        return "sense data of unknown format (response code " + hex2(code) + ")";
    }
    std::string text = senseKeyName(key);
    if (const char *name = ascName(asc, ascq))
        text += std::string(": ") + name;
    return text + " (sense key " + std::to_string(key) + ", ASC/ASCQ " + hex2(asc) + "/" + hex2(ascq) + ")";
}

SgDevice::SgDevice(const std::string &path) : path_(path)
{
    // O_CLOEXEC keeps the descriptor out of programs this process may execute. If the open fails
    // the constructor throws, and the destructor, which closes without a test, does not run.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
}

SgDevice::~SgDevice() { ::close(fd_); }

std::vector<InfoLine> SgDevice::describe() const
{
    return {
        {"", "", "kind", std::string("drive")},
        {"Device", path_, "path", path_},
        {"Session start", sessionStart_ ? std::to_string(*sessionStart_) : "as the drive reports it", "session_start",
         sessionStart_ ? InfoValue(uint64_t(*sessionStart_)) : InfoValue()},
    };
}

// Chooses by operation code whether a short reply counts as a failure, and returns 0 on success or
// -1 after a report on stderr.
int SgDevice::execute(const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    switch (cdb[0]) {
    case kRead10:
    case kReadCapacity:
        return transfer(cdb, buffer, length, true);
    case kReadToc: {
        // The transfer comes first because the drive's own reply is what gets patched; a failed
        // one is returned as it is.
        const int result = transfer(cdb, buffer, length, true);
        // The multi-session form (format 1) names the last session's first
        // track start at bytes 8-11.
        if (result == 0 && sessionStart_ && (cdb[2] & 0x0F) == 0x01 && length >= 12) {
            // The start is stored big-endian, as the reply carries it: sector 300000 is 0x000493E0
            // and becomes 00 04 93 E0. The rest of the drive's reply stays.
            buffer[8] = uint8_t(*sessionStart_ >> 24), buffer[9] = uint8_t(*sessionStart_ >> 16);
            buffer[10] = uint8_t(*sessionStart_ >> 8), buffer[11] = uint8_t(*sessionStart_);
        }
        return result;
    }
    case kReadDiscInformation:
    case kReadTrackInformation:
        // A drive may return less than the allocation length asked for.
        return transfer(cdb, buffer, length, false);
    default:
        // This path leaves the caller's buffer untouched, unlike a failed transfer, which has
        // already cleared it.
        report(cdb, "not one of the library's commands; not sent");
        return -1;
    }
}

// Sends one command and accepts it only when every check below passes. With `exact` set a reply
// must fill the whole buffer; without it the unfilled tail is zeroed, so that the caller never
// reads stale bytes.
int SgDevice::transfer(const unsigned char *cdb, unsigned char *buffer, unsigned long length, bool exact)
{
    unsigned char block[kCdbLength];
    // The request header takes a pointer to non-const bytes, so the command goes in through a
    // local copy.
    std::memcpy(block, cdb, kCdbLength);
    unsigned char sense[kSenseLength] = {};
    sg_io_hdr_t io;
    // Fields not set below must be zero; a nonzero iovec_count, for one, would make the driver
    // take the buffer for a scatter list.
    std::memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.cmd_len = kCdbLength;
    io.cmdp = block;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.dxfer_len = length;
    io.dxferp = buffer;
    io.timeout = kTimeoutMs;
    if (length)
        std::memset(buffer, 0, length);

    int rc;
    do {
        // A signal can interrupt the wait, and the same request is then issued again; any other
        // error ends the loop.
        rc = ::ioctl(fd_, SG_IO, &io);
    } while (rc < 0 && errno == EINTR);
    // An empty text means success. The tests run from the outermost layer inwards, since the
    // status fields mean something only once the ioctl itself has succeeded, and the first failure
    // found is the one reported.
    std::string why;
    if (rc < 0) {
        why = std::string("SG_IO failed: ") + std::strerror(errno);
    } else if (io.status != kStatusGood || io.sb_len_wr != 0) {
        // Sense data counts as a failure even with status GOOD, so a read the drive reports as
        // recovered is refused too.
        why = io.sb_len_wr ? describeSense(sense, io.sb_len_wr)
                           : "SCSI status " + hex2(io.status) + " without sense data";
    } else if (io.host_status != 0 || (io.driver_status & 0x0F) != 0) {
        why = "transport failure (host status " + hex2(io.host_status) + ", driver status " +
              hex2(io.driver_status) + ")";
    } else if (io.resid < 0 || unsigned(io.resid) > length) {
        // The subtractions from `length` below are unsigned and would wrap if the residual were
        // negative or larger than the request.
        why = "residual count out of range";
    } else if (exact && io.resid != 0) {
        // The residual is what was not delivered: 2048 left of 4096 gives "2048 of 4096 bytes".
        why = "short transfer (" + std::to_string(length - unsigned(io.resid)) + " of " +
              std::to_string(length) + " bytes)";
    }
    if (!why.empty()) {
        report(cdb, why);
        return -1;
    }
    // Only a transfer without `exact` gets here with a residual. With 34 bytes asked for and 2
    // left over, bytes 32 and 33 are cleared.
    if (io.resid > 0)
        std::memset(buffer + (length - unsigned(io.resid)), 0, unsigned(io.resid));
    // The count printed is the length asked for, not what the drive delivered.
    if (trace_)
        std::fprintf(trace_, "discfs: trace: %s -> ok (%lu bytes)\n", commandName(cdb[0]), length);
    return 0;
}

void SgDevice::report(const unsigned char *cdb, const std::string &why) const
{
    std::string what = commandName(cdb[0]);
    if (what == "command")
        what += " " + hex2(cdb[0]);
    // READ(10) holds its address in bytes 2 to 5 and its block count in bytes 7 and 8, both
    // big-endian; 00 10 there means 16 blocks.
    if (cdb[0] == kRead10)
        what += " lba " + std::to_string(be32(cdb + 2)) + " blocks " + std::to_string((cdb[7] << 8) | cdb[8]);
    // Buffered normal output is written first, so that the error appears after it when both
    // streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "discfs: %s: %s: %s\n", escapeForTerminal(path_, localeIsUtf8()).c_str(), what.c_str(),
                 why.c_str());
}

} // namespace dtool
