// On-disc names (ECMA-167 1/7.2.12 d-characters, OSTA CS0 compressed Unicode):
// measuring, comparing with a wide string and converting to a wide string, as
// the volume's name character set m_dwCharSetMask says.
#include <discfs/udfs.h>

#include "udfs/helper_alloc.h"
#include "udfs/volume_internal.h"

namespace {

using dfs::udf::charsetMask;
using dfs::udf::kMaskOstaCs0;

// OSTA Compressed Unicode compression IDs (UDF 2.1.1).
constexpr unsigned kCompression8 = 8;
constexpr unsigned kCompression16 = 16;

// CS2, CS3, CS4 and CS8: 8-bit characters without a compression ID.
bool isPlain8Bit(unsigned long mask)
{
    return mask == charsetMask(2) || mask == charsetMask(3) || mask == charsetMask(4) || mask == charsetMask(8);
}

// How the bytes of a name are laid out. Both Compressed forms start with an ID byte, so their
// characters begin at data[1]; Plain8 starts at data[0].
enum class Form { Plain8, Compressed8, Compressed16, Unsupported };

// The volume's mask decides first; only under OSTA CS0 does the name's own first byte choose
// between 8 and 16 bits.
Form formOf(unsigned long mask, const unsigned char *data, unsigned long length)
{
    if (isPlain8Bit(mask))
        return Form::Plain8;
    // A field of length 0 holds no compression ID to look at.
    if (mask != kMaskOstaCs0 || length == 0)
        return Form::Unsupported;
    if (data[0] == kCompression8)
        return Form::Compressed8;
    if (data[0] == kCompression16)
        return Form::Compressed16;
    return Form::Unsupported;
}

// Stops at the first zero byte or at `length`, so a zero-padded field counts only its text; 0 when
// `from` is already at the end.
unsigned long countBytes(const unsigned char *data, unsigned long from, unsigned long length)
{
    unsigned long n = 0;
    for (unsigned long i = from; i < length && data[i] != 0; ++i)
        ++n;
    return n;
}

// Writes n characters of the name into `out` as MSB-first 16-bit units.
void convert(Form form, const unsigned char *data, unsigned long n, unsigned char *out)
{
    // `out` needs 2 * n bytes and gets no terminator. n must come from GetDStringLength, which
    // keeps the reads inside the field.
    for (unsigned long i = 0; i < n; ++i) {
        switch (form) {
        case Form::Plain8:
            out[2 * i] = 0;
            out[2 * i + 1] = data[i];
            break;
        case Form::Compressed8:
            out[2 * i] = 0;
            out[2 * i + 1] = data[i + 1];
            break;
        // These units are already MSB-first on disc, so the bytes are copied in order past the ID.
        case Form::Compressed16:
            out[2 * i] = data[1 + 2 * i];
            out[2 * i + 1] = data[2 + 2 * i];
            break;
        case Form::Unsupported:
            break;
        }
    }
}

} // namespace

// Counts characters, not bytes, and leaves out the compression ID. Null data and unsupported forms
// give 0, the same as an empty name.
unsigned long CUdfsVol::GetDStringLength(unsigned char *data, unsigned long length)
{
    if (!data)
        return 0;
    switch (formOf(m_dwCharSetMask, data, length)) {
    case Form::Plain8:
        return countBytes(data, 0, length);
    case Form::Compressed8:
        return countBytes(data, 1, length);
    case Form::Compressed16: {
        unsigned long n = 0;
        // Needs a whole pair: with length 6, pairs at 1 and 3 are counted and the odd byte at 5 is
        // ignored.
        for (unsigned long at = 1; at + 1 < length; at += 2) {
            if (data[at] == 0 && data[at + 1] == 0)
                break;
            ++n;
        }
        return n;
    }
    case Form::Unsupported:
        break;
    }
    return 0;
}

// Zero means equal; -1 also covers null arguments and unsupported forms. No field length is
// passed, so the caller must first know that `data` holds `count` characters, as findComponent
// does by comparing lengths.
long CUdfsVol::DStringCmp(unsigned char *data, unsigned short *wide, unsigned long count)
{
    if (!data || !wide)
        return -1;
    const unsigned char *w = reinterpret_cast<const unsigned char *>(wide);
    const bool plain = isPlain8Bit(m_dwCharSetMask);
    if (!plain && m_dwCharSetMask != kMaskOstaCs0)
        return -1;
    const unsigned first = plain ? 0 : 1;
    if (!plain && data[0] == kCompression16)
        return ut_memcmp(data + 1, wide, 2 * count);
    if (!plain && data[0] != kCompression8)
        return -1;
    for (unsigned long i = 0; i < count; ++i) {
        // `wide` is MSB-first whatever the host's byte order, so the unit is built from its bytes.
        const long wc = (static_cast<long>(w[2 * i]) << 8) | w[2 * i + 1];
        const long dc = data[i + first];
        if (wc != dc)
            return wc - dc;
    }
    return 0;
}

// On success the caller owns a zero-terminated block from the volume's helper. Bytes 08 41 42 give
// n = 2 and six bytes: 00 41 00 42 00 00.
unsigned long CUdfsVol::DString2WideChar(unsigned char *data, unsigned long length, unsigned short **result)
{
    if (!m_pHelper)
        return DFS_NOT_READY;
    if (!result)
        return DFS_NOT_READY;
    *result = nullptr;
    const Form form = data ? formOf(m_dwCharSetMask, data, length) : Form::Unsupported;
    const unsigned long n = data ? GetDStringLength(data, length) : 0;
    dfs::HelperBlock<unsigned char> wide(dfs::HelperAlloc{m_pHelper});
    if (!wide.allocate(2 * n + 2))
        return DFS_NO_MEMORY;
    ut_memset(wide.get(), 0, 2 * n + 2);
    if (form == Form::Unsupported)
        return DFS_NOT_READY;
    convert(form, data, n, wide.get());
    *result = reinterpret_cast<unsigned short *>(wide.release());
    return DFS_OK;
}

// Fills the caller's buffer of `count` units, so no helper is needed. A longer name is cut and
// still returns DFS_OK.
unsigned long CUdfsVol::DString2WideChar(unsigned char *data, unsigned long length, unsigned short *buffer,
                                         unsigned long count)
{
    if (!buffer)
        return DFS_NOT_READY;
    unsigned long n = data ? GetDStringLength(data, length) : 0;
    if (n > count)
        n = count;
    // Clearing comes before the form check, so a refused name leaves zeros. A terminator remains
    // only when n is below `count`.
    ut_memset(buffer, 0, 2 * count);
    const Form form = data ? formOf(m_dwCharSetMask, data, length) : Form::Unsupported;
    if (form == Form::Unsupported)
        return DFS_NOT_READY;
    convert(form, data, n, reinterpret_cast<unsigned char *>(buffer));
    return DFS_OK;
}
