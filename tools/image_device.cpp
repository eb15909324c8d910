// Packet commands answered from an image file (pread with 64-bit offsets).
#include "image_device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dtool {

namespace {

// Turns MMC data-in command blocks into answers computed from an open file and three numbers: its
// byte size, its sector size and the start of the last session. The constructor opens and measures
// the file, execute picks a handler by operation code, and the handler checks the block before it
// builds a reply or reads sectors. Handlers return 0 for success and -1 for failure. The session
// start decides whether the table of contents, disc and track replies describe one session or two,
// so those replies agree with each other.
static_assert(sizeof(off_t) == 8, "images above 2 GiB need 64-bit file offsets");

// MMC operation codes of the five data-in commands.
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kReadToc = 0x43;
constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint8_t kReadTrackInformation = 0x52;

// The drive's largest answer to Read Capacity: the last LBA is 32 bits and
// 0xFFFFFFFF means "unknown".
constexpr uint64_t kMaxSectors = 0xFFFFFFFFull;

uint32_t be16(const unsigned char *p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be32(const unsigned char *p)
{
    // Each byte is widened to unsigned before its shift; a top byte of 0x80 or more would
    // otherwise be shifted into the sign bit of an int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void put16(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// True when every byte of the block outside `named` is zero.
bool zeroOutside(const unsigned char *cdb, std::initializer_list<int> named)
{
    // Byte 0 is left out because execute has already matched it. The loop reads up to byte 11, so
    // callers must pass a block of at least 12 bytes even for a 10-byte command.
    for (int i = 1; i < 12; ++i) {
        bool isNamed = false;
        for (int n : named)
            isNamed = isNamed || n == i;
        if (!isNamed && cdb[i] != 0)
            return false;
    }
    return true;
}

// Copies a reply of `size` bytes, cut to the allocation length the command
// asked for; the length passed must equal that allocation length.
int answer(const unsigned char *reply, uint32_t size, uint32_t allocation, unsigned char *buffer,
           unsigned long length)
{
    if (length != allocation || !buffer)
        return -1;
    // Clearing first means an allocation longer than the reply ends in zeros. A shorter one gets
    // only the front of the reply, whose own length field stays unchanged: 4 bytes of the 34-byte
    // disc information still announce 32.
    std::memset(buffer, 0, length);
    std::memcpy(buffer, reply, size < length ? size : length);
    return 0;
}

} // namespace

ImageDevice::ImageDevice(const std::string &path, uint32_t sessionStart, uint32_t sectorSize)
    : path_(path), sectorSize_(sectorSize), sessionStart_(sessionStart)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        // The error number is saved because close may overwrite errno. The descriptor is closed by
        // hand on these paths, since the destructor does not run when a constructor throws.
        const int e = errno;
        ::close(fd_);
        throw std::system_error(e, std::generic_category(), "cannot read " + path);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw std::system_error(EISDIR, std::generic_category(), "cannot read " + path);
    }
    bytes_ = uint64_t(st.st_size);
    // For a block device stat does not report the capacity, so the kernel is asked for it; if that
    // fails, the stat size stands.
    if (S_ISBLK(st.st_mode)) {
        uint64_t size = 0;
        if (::ioctl(fd_, BLKGETSIZE64, &size) == 0)
            bytes_ = size;
    }
    // Rounds up so that a partial last sector counts: 5000 bytes at 2048 per sector give 3
    // sectors. The sector size must not be 0.
    sectors_ = (bytes_ + sectorSize_ - 1) / sectorSize_;
    // With the cap, the highest last LBA reported is 0xFFFFFFFE, which keeps clear of the
    // "unknown" value.
    if (sectors_ > kMaxSectors)
        sectors_ = kMaxSectors;
}

ImageDevice::~ImageDevice() { ::close(fd_); }

std::vector<InfoLine> ImageDevice::describe() const
{
    // The sector count is the capped one while the byte count is not, and the session start is the
    // one in force at the time of the call.
    return {
        {"", "", "kind", std::string("image")},
        {"Image", path_, "path", path_},
        {"Sectors", std::to_string(sectors_) + " of " + std::to_string(sectorSize_) + " bytes", "sectors", sectors_},
        {"", "", "sector_size", uint64_t(sectorSize_)},
        {"", "", "bytes", bytes_},
        {"Session start", std::to_string(sessionStart_), "session_start", uint64_t(sessionStart_)},
    };
}

int ImageDevice::execute(const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    switch (cdb[0]) {
    case kRead10:
        return read10(cdb, buffer, length);
    case kReadCapacity:
        return readCapacity(cdb, buffer, length);
    case kReadToc:
        return readToc(cdb, buffer, length);
    case kReadDiscInformation:
        return discInformation(cdb, buffer, length);
    case kReadTrackInformation:
        return trackInformation(cdb, buffer, length);
    default:
        return refuse(cdb, "unknown operation code");
    }
}

int ImageDevice::read10(const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    if (!zeroOutside(cdb, {2, 3, 4, 5, 7, 8}))
        return refuse(cdb, "READ(10) with reserved or flag bytes set");
    // Held in 64 bits so that adding the block count below cannot wrap around near the top of the
    // 32-bit LBA range.
    const uint64_t lba = be32(cdb + 2);
    const uint32_t count = be16(cdb + 7);
    if (uint64_t(count) * sectorSize_ != length || !buffer)
        return refuse(cdb, "READ(10) length is not blocks x sector size");
    int result = 0;
    // A range reaching past the last sector fails as a whole; no leading part of it is delivered.
    if (lba + count > sectors_) {
        result = -1;
    } else {
        // The image may end inside its last sector: the rest reads as zeros.
        const uint64_t offset = lba * sectorSize_;
        uint64_t want = uint64_t(count) * sectorSize_;
        if (offset + want > bytes_)
            want = bytes_ - offset;
        // In a 5000-byte image, reading one block at LBA 2 starts at offset 4096, so 904 bytes
        // come from the file and the other 1144 are cleared here.
        std::memset(buffer + want, 0, length - want);
        uint64_t done = 0;
        while (done < want) {
            // pread takes its own offset and leaves the file position alone, and it may return
            // less than asked, hence the loop.
            const ssize_t n = ::pread(fd_, buffer + done, want - done, off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            // End of file counts as an error too, because the wanted bytes lay within the size
            // measured at opening. The buffer may then be partly filled.
            if (n <= 0) {
                result = -1;
                break;
            }
            done += uint64_t(n);
        }
    }
    if (trace_)
        std::fprintf(trace_, "discfs: trace: READ(10) lba=%llu blocks=%u -> %s\n",
                     static_cast<unsigned long long>(lba), count, result == 0 ? "ok" : "failed");
    return result;
}

int ImageDevice::readCapacity(const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    if (!zeroOutside(cdb, {}) || length != 8 || !buffer)
        return refuse(cdb, "READ CAPACITY block or length out of place");
    int result = -1;
    // An empty image has no last LBA: 0 - 1 would wrap to the "unknown" value, so the command
    // fails and leaves the buffer untouched.
    if (sectors_ != 0) {
        put32(buffer, uint32_t(sectors_ - 1));
        put32(buffer + 4, sectorSize_);
        result = 0;
    }
    if (trace_)
        std::fprintf(trace_, "discfs: trace: READ CAPACITY -> %s (last lba %llu, %u-byte blocks)\n",
                     result == 0 ? "ok" : "failed (empty image)",
                     static_cast<unsigned long long>(sectors_ ? sectors_ - 1 : 0), sectorSize_);
    return result;
}

int ImageDevice::readToc(const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    // Format 0001b (multi-session information), LBA addressing, allocation 12.
    if (!zeroOutside(cdb, {2, 7, 8, 9}) || cdb[2] != 0x01 || be16(cdb + 7) != 12 || cdb[9] != 0x40)
        return refuse(cdb, "READ TOC is not the multi-session form");
    const bool two = sessionStart_ != 0;
    unsigned char reply[12] = {};
    // The length field does not count its own two bytes: 12 - 2 = 10.
    put16(reply, 10);
    reply[2] = 1;           // first complete session
    reply[3] = two ? 2 : 1; // last complete session
    reply[5] = 0x14;        // ADR 1, data track recorded uninterrupted
    reply[6] = two ? 2 : 1; // first track of the last session
    // With a single session this is 0, the start of the disc.
    put32(reply + 8, sessionStart_);
    const int result = answer(reply, sizeof reply, 12, buffer, length);
    if (trace_)
        std::fprintf(trace_, "discfs: trace: READ TOC (multi-session) -> %s (last session at %u)\n",
                     result == 0 ? "ok" : "failed", sessionStart_);
    return result;
}

int ImageDevice::discInformation(const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    if (!zeroOutside(cdb, {7, 8}))
        return refuse(cdb, "READ DISC INFORMATION with reserved bytes set");
    // One number serves for both sessions and tracks, since each session holds exactly one track.
    const uint32_t tracks = sessionStart_ != 0 ? 2 : 1;
    unsigned char reply[34] = {};
    put16(reply, sizeof reply - 2);
    reply[2] = 0x0E;              // last session complete, disc finalized
    reply[3] = 1;                 // first track on the disc
    reply[4] = uint8_t(tracks);   // sessions (low byte)
    reply[5] = uint8_t(tracks);   // first track in the last session (low byte)
    reply[6] = uint8_t(tracks);   // last track in the last session (low byte)
    reply[7] = 0x20;              // unrestricted use
    const int result = answer(reply, sizeof reply, be16(cdb + 7), buffer, length);
    if (trace_)
        std::fprintf(trace_, "discfs: trace: READ DISC INFORMATION length=%lu -> %s\n", length,
                     result == 0 ? "ok" : "failed");
    return result;
}

int ImageDevice::trackInformation(const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    if (!zeroOutside(cdb, {1, 4, 5, 7, 8}) || cdb[1] != 0x01)
        return refuse(cdb, "READ TRACK INFORMATION not addressed by track number");
    const uint32_t track = be16(cdb + 4);
    const uint32_t tracks = sessionStart_ != 0 ? 2 : 1;
    int result = -1;
    // Track numbers start at 1; 0 or a number above the track count fails without a reply.
    if (track >= 1 && track <= tracks) {
        // Track 1 runs from 0 to the second session (or the end); track 2
        // from the session start to the end.
        const uint64_t start = track == 2 ? sessionStart_ : 0;
        // With 5000 sectors and a session start of 1000, track 1 covers 0 to 999 (size 1000) and
        // track 2 covers 1000 to 4999 (size 4000).
        const uint64_t end = (track == 1 && tracks == 2) ? sessionStart_ : sectors_;
        // The test keeps the unsigned subtraction from wrapping when track 2 would start at or
        // beyond the end of the image; its size is then 0.
        const uint64_t size = end > start ? end - start : 0;
        unsigned char reply[36] = {};
        put16(reply, sizeof reply - 2);
        reply[2] = uint8_t(track);  // track number (low byte)
        reply[3] = uint8_t(track);  // session number (low byte)
        reply[5] = 0x04;            // data track
        reply[6] = 0x01;            // data mode 1
        put32(reply + 8, uint32_t(start));
        put32(reply + 24, uint32_t(size));
        // The last recorded address is inclusive, hence end - 1; an empty track repeats its start
        // instead.
        put32(reply + 28, uint32_t(size ? end - 1 : start));
        result = answer(reply, sizeof reply, be16(cdb + 7), buffer, length);
    }
    if (trace_)
        std::fprintf(trace_, "discfs: trace: READ TRACK INFORMATION track=%u length=%lu -> %s\n", track,
                     length, result == 0 ? "ok" : "failed");
    return result;
}

// Leaves the caller's buffer alone and returns -1, so a handler can pass the result straight on.
// When tracing is on, the reason and the first 12 bytes of the block are written out.
int ImageDevice::refuse(const unsigned char *cdb, const char *why)
{
    if (trace_) {
        std::fprintf(trace_, "discfs: trace: refused (%s):", why);
        for (int i = 0; i < 12; ++i)
            std::fprintf(trace_, " %02x", cdb[i]);
        std::fputc('\n', trace_);
    }
    return -1;
}

} // namespace dtool
