// Exported small utilities: memory and string wrappers, wide-string helpers,
// little-endian accessors at any alignment, and the ECMA-167 descriptor CRC.
#include <string.h>

#include <discfs/host.h>

extern "C" {

// Byte-level helpers behind C linkage: the accessors build and split values one byte at a time, so
// they work at any alignment. The 16-bit string scans read each unit through osGetWORD, and
// therefore also accept odd addresses. Two converters deal with units stored high byte first, and
// the CRC runs over a table built at compile time.
int ut_memcmp(const void *a, const void *b, unsigned long n) { return memcmp(a, b, n); }

void *ut_memset(void *p, int value, unsigned long n) { return memset(p, value & 0xFF, n); }

void *ut_memmove(void *dst, const void *src, unsigned long n) { return memmove(dst, src, n); }

void *ut_memcpy(void *dst, const void *src, unsigned long n) { return memcpy(dst, src, n); }

unsigned long ut_strlen(const char *s) { return strlen(s); }

char *ut_strchr(const char *s, int c) { return const_cast<char *>(strchr(s, c)); }

unsigned short osGetWORD(const void *p)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return static_cast<unsigned short>(b[0] | (b[1] << 8));
}

void osSetWORD(void *p, unsigned short value)
{
    unsigned char *b = static_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(value);
    b[1] = static_cast<unsigned char>(value >> 8);
}

unsigned long osGetDWORD(const void *p)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    // Widening before the shift matters: b[3] << 24 as an int would reach the sign bit for bytes
    // from 0x80 up.
    return static_cast<unsigned long>(b[0]) | (static_cast<unsigned long>(b[1]) << 8) |
           (static_cast<unsigned long>(b[2]) << 16) | (static_cast<unsigned long>(b[3]) << 24);
}

void osSetDWORD(void *p, unsigned long value)
{
    unsigned char *b = static_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(value);
    b[1] = static_cast<unsigned char>(value >> 8);
    b[2] = static_cast<unsigned char>(value >> 16);
    b[3] = static_cast<unsigned char>(value >> 24);
}

unsigned long ut_wstrlen(const unsigned short *s)
{
    unsigned long n = 0;
    // Zero looks the same in either byte order, so this also counts units of high-byte-first
    // strings; the terminator is the only bound.
    while (osGetWORD(s + n) != 0)
        ++n;
    return n;
}

unsigned short *ut_wstrchr(const unsigned short *s, unsigned long value)
{
    const unsigned short want = static_cast<unsigned short>(value);
    for (;; ++s) {
        const unsigned short unit = osGetWORD(s);
        // Tested before the terminator, so searching for 0 returns the terminator's address, as
        // strchr does.
        if (unit == want)
            return const_cast<unsigned short *>(s);
        if (unit == 0)
            return nullptr;
    }
}

unsigned short ut_chr2MSBwchr(char c)
{
    // The unsigned cast stops sign extension; '/' (0x2F) gives 0x2F00, which a little-endian host
    // stores as 00 2F.
    return static_cast<unsigned short>(static_cast<unsigned char>(c) << 8);
}

unsigned long ut_MSBwstr2str(char *dst, const unsigned short *src, unsigned long n)
{
    // Each unit is stored most significant byte first: byte 0 is the high byte.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(src);
    unsigned long i = 0;
    for (; i < n; ++i) {
        // A result below n marks the first unit that does not fit in a byte. Zero units are copied
        // like others, and no terminator is added.
        if (b[2 * i] != 0)
            break;
        dst[i] = static_cast<char>(b[2 * i + 1]);
    }
    return i;
}

// CRC-16 of ECMA-167 3/7.2.6 (ITU-T V.41, polynomial 0x1021, initial value 0,
// no reflection, no final XOR), table-driven, most significant bit first.
namespace {
struct CrcTable {
    unsigned short v[256];
    constexpr CrcTable() : v()
    {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i << 8;
            for (int k = 0; k < 8; ++k)
                crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
            v[i] = static_cast<unsigned short>(crc);
        }
    }
};
constexpr CrcTable kCrcTable;
} // namespace

unsigned short ut_ComputeCRC_ITU_T_V41(const unsigned char *data, unsigned long n)
{
    unsigned short crc = 0;
    // With n of 0 the result is 0, and leading zero bytes leave it at 0.
    for (unsigned long i = 0; i < n; ++i)
        crc = static_cast<unsigned short>((crc << 8) ^ kCrcTable.v[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

} // extern "C"
