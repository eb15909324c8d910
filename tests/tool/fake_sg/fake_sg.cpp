// A stand-in optical drive for the discfs tool, loaded with LD_PRELOAD: it
// answers SG_GET_VERSION_NUM as a SCSI generic device does, takes over the
// SG_IO ioctl, checks every request header and command block byte for byte
// against the five commands the library sends, serves an
// image file, and logs each command. Set up through the environment:
//   FAKE_SG_IMAGE    the disc image (2048-byte sectors)
//   FAKE_SG_LOG      file the commands are appended to, one a line; a block
//                    out of place is logged as "refused ..."
//   FAKE_SG_SESSIONS session starts, comma-separated (default "0"); each
//                    session holds one data track
//   FAKE_SG_FAIL     "absent": every command reports no medium;
//                    "medium:LBA": a Read (10) touching LBA reports an
//                    unrecovered read error; "range": every Read (10)
//                    reports an LBA out of range
// A read past the last sector reports an LBA out of range.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned kSector = 2048;

struct Disc {
    int fd = -1;
    uint64_t sectors = 0;
    std::vector<uint32_t> sessions;
};

const char *env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

void logLine(const std::string &line)
{
    const char *path = env("FAKE_SG_LOG");
    if (!*path)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
    ::close(fd);
}

Disc &disc()
{
    static Disc d = [] {
        Disc x;
        x.fd = ::open(env("FAKE_SG_IMAGE"), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (x.fd >= 0 && ::fstat(x.fd, &st) == 0)
            x.sectors = uint64_t(st.st_size) / kSector;
        std::string list = env("FAKE_SG_SESSIONS");
        if (list.empty())
            list = "0";
        size_t i = 0;
        while (i < list.size()) {
            size_t j = list.find(',', i);
            if (j == std::string::npos)
                j = list.size();
            x.sessions.push_back(uint32_t(std::stoul(list.substr(i, j - i))));
            i = j + 1;
        }
        return x;
    }();
    return d;
}

uint32_t be16(const unsigned char *p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void put16(unsigned char *p, uint32_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
void put32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

bool zeroOutside(const unsigned char *cdb, std::initializer_list<int> named)
{
    for (int i = 1; i < 10; ++i) {
        bool isNamed = false;
        for (int n : named)
            isNamed = isNamed || n == i;
        if (!isNamed && cdb[i] != 0)
            return false;
    }
    return true;
}

std::string hexBlock(const unsigned char *cdb, unsigned n)
{
    std::string s;
    char b[4];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, " %02x", cdb[i]);
        s += b;
    }
    return s;
}

// Fixed-format sense with CHECK CONDITION.
int sense(sg_io_hdr_t *io, unsigned key, unsigned asc, unsigned ascq)
{
    unsigned char s[18] = {0x70, 0, uint8_t(key), 0, 0, 0, 0, 10, 0, 0, 0, 0, uint8_t(asc), uint8_t(ascq)};
    const unsigned n = io->mx_sb_len < sizeof s ? io->mx_sb_len : unsigned(sizeof s);
    std::memcpy(io->sbp, s, n);
    io->sb_len_wr = uint8_t(n);
    io->status = 0x02;
    io->masked_status = 0x01;
    io->driver_status = 0x08; // DRIVER_SENSE
    io->resid = int(io->dxfer_len);
    return 0;
}

int refuse(sg_io_hdr_t *io, const char *why)
{
    logLine(std::string("refused (") + why + "):" +
            (io->cmdp ? hexBlock(io->cmdp, io->cmd_len > 16 ? 16 : io->cmd_len) : std::string(" no block")));
    return sense(io, 5, 0x24, 0); // illegal request: invalid field in command block
}

// An answer of `size` bytes, cut to the transfer length.
int reply(sg_io_hdr_t *io, const unsigned char *bytes, unsigned size)
{
    const unsigned n = size < io->dxfer_len ? size : io->dxfer_len;
    std::memcpy(io->dxferp, bytes, n);
    io->resid = int(io->dxfer_len - n);
    return 0;
}

int serve(sg_io_hdr_t *io)
{
    if (io->interface_id != 'S' || io->dxfer_direction != SG_DXFER_FROM_DEV || io->cmd_len != 10 ||
        !io->cmdp || io->timeout == 0 || io->mx_sb_len < 18 || !io->sbp || io->iovec_count != 0 ||
        (io->dxfer_len && !io->dxferp))
        return refuse(io, "request header");
    const unsigned char *cdb = io->cmdp;
    Disc &d = disc();
    const std::string fail = env("FAKE_SG_FAIL");
    if (fail == "absent") {
        logLine("answered: medium not present");
        return sense(io, 2, 0x3A, 0);
    }
    const uint32_t sessions = uint32_t(d.sessions.size());
    switch (cdb[0]) {
    case 0x28: {
        if (!zeroOutside(cdb, {2, 3, 4, 5, 7, 8}))
            return refuse(io, "READ(10) flags");
        const uint64_t lba = be32(cdb + 2), count = be16(cdb + 7);
        if (io->dxfer_len != count * kSector)
            return refuse(io, "READ(10) transfer length");
        logLine("28 " + std::to_string(lba) + " " + std::to_string(count));
        if (lba + count > d.sectors || fail == "range")
            return sense(io, 5, 0x21, 0);
        if (fail.rfind("medium:", 0) == 0) {
            const uint64_t bad = std::stoull(fail.substr(7));
            if (bad >= lba && bad < lba + count)
                return sense(io, 3, 0x11, 0);
        }
        const ssize_t n = ::pread(d.fd, io->dxferp, io->dxfer_len, off_t(lba * kSector));
        if (n != ssize_t(io->dxfer_len))
            return sense(io, 3, 0x11, 0);
        io->resid = 0;
        return 0;
    }
    case 0x25: {
        if (!zeroOutside(cdb, {}) || io->dxfer_len != 8)
            return refuse(io, "READ CAPACITY");
        logLine("25");
        unsigned char r[8];
        put32(r, uint32_t(d.sectors - 1));
        put32(r + 4, kSector);
        return reply(io, r, 8);
    }
    case 0x43: {
        if (!zeroOutside(cdb, {2, 7, 8, 9}) || cdb[2] != 0x01 || be16(cdb + 7) != 12 || cdb[9] != 0x40 ||
            io->dxfer_len != 12)
            return refuse(io, "READ TOC");
        logLine("43");
        unsigned char r[12] = {};
        put16(r, 10);
        r[2] = 1, r[3] = uint8_t(sessions);
        r[5] = 0x14, r[6] = uint8_t(sessions);
        put32(r + 8, d.sessions.back());
        return reply(io, r, 12);
    }
    case 0x51: {
        if (!zeroOutside(cdb, {7, 8}) || be16(cdb + 7) != io->dxfer_len)
            return refuse(io, "READ DISC INFORMATION");
        logLine("51 " + std::to_string(io->dxfer_len));
        unsigned char r[34] = {};
        put16(r, 32);
        r[2] = 0x0E, r[3] = 1;
        r[4] = uint8_t(sessions), r[5] = uint8_t(sessions), r[6] = uint8_t(sessions);
        r[7] = 0x20;
        return reply(io, r, sizeof r);
    }
    case 0x52: {
        if (!zeroOutside(cdb, {1, 4, 5, 7, 8}) || cdb[1] != 0x01 || be16(cdb + 7) != io->dxfer_len)
            return refuse(io, "READ TRACK INFORMATION");
        const uint32_t track = be16(cdb + 4);
        logLine("52 " + std::to_string(track) + " " + std::to_string(io->dxfer_len));
        if (track < 1 || track > sessions)
            return sense(io, 5, 0x24, 0);
        const uint32_t start = d.sessions[track - 1];
        const uint32_t end = track < sessions ? d.sessions[track] : uint32_t(d.sectors);
        unsigned char r[36] = {};
        put16(r, 34);
        r[2] = uint8_t(track), r[3] = uint8_t(track);
        r[5] = 0x04, r[6] = 0x01;
        put32(r + 8, start);
        put32(r + 24, end - start);
        put32(r + 28, end - 1);
        return reply(io, r, sizeof r);
    }
    default:
        return refuse(io, "operation code");
    }
}

int fakeIoctl(int fd, unsigned long request, void *arg)
{
    if (request == SG_IO)
        return serve(static_cast<sg_io_hdr_t *>(arg));
    if (request == SG_GET_VERSION_NUM) {
        // The version the Linux sg driver reports (3.5.36).
        *static_cast<int *>(arg) = 30536;
        return 0;
    }
    logLine("refused (ioctl " + std::to_string(request) + " on fd " + std::to_string(fd) + ")");
    errno = ENOTTY;
    return -1;
}

} // namespace

// glibc's name for ioctl with a 64-bit time_t (the tool is built so), and
// the plain one.
#define DISCFS_FAKE_IOCTL(name)                                                                  \
    extern "C" __attribute__((visibility("default"))) int name(int fd, unsigned long request, ...) \
    {                                                                                            \
        va_list ap;                                                                              \
        va_start(ap, request);                                                                   \
        void *arg = va_arg(ap, void *);                                                          \
        va_end(ap);                                                                              \
        return fakeIoctl(fd, request, arg);                                                      \
    }
DISCFS_FAKE_IOCTL(__ioctl_time64)
DISCFS_FAKE_IOCTL(ioctl)
