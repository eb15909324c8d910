// The exported utilities: wide strings, byte-order accessors, descriptor CRC.
#include <gtest/gtest.h>

#include <cstring>

#include <discfs/host.h>

namespace {

// MSB wide string from ASCII, as the ISO 9660 wide functions take it.
std::vector<unsigned short> msb(const char *s)
{
    std::vector<unsigned short> v;
    for (; *s; ++s)
        v.push_back(ut_chr2MSBwchr(*s));
    v.push_back(0);
    return v;
}

TEST(WideStrings, LengthAndSearchFollowTheZeroUnit)
{
    // The nonzero unit after the zero shows that the length stops at the first zero and ignores
    // what follows.
    const unsigned short empty[] = {0, 0x4100};
    EXPECT_EQ(ut_wstrlen(empty), 0u);
    auto path = msb("/CDROM/A");
    EXPECT_EQ(ut_wstrlen(path.data()), 8u);
    EXPECT_EQ(ut_wstrchr(path.data(), ut_chr2MSBwchr('A')), path.data() + 7);
    EXPECT_EQ(ut_wstrchr(path.data(), ut_chr2MSBwchr('Z')), nullptr);
    // As with strchr, the terminator itself can be found: index 8, just past the eight characters.
    EXPECT_EQ(ut_wstrchr(path.data(), 0), path.data() + 8);
    // Only the low 16 bits of the value count.
    EXPECT_EQ(ut_wstrchr(path.data(), 0x10000u | ut_chr2MSBwchr('/')), path.data());
}

TEST(WideStrings, Chr2MSBwchrIsTheUnitAnMsbStringHolds)
{
    const unsigned char a[2] = {0x00, 0x41};
    EXPECT_EQ(ut_chr2MSBwchr('A'), 0x4100);
    EXPECT_EQ(osGetWORD(a), ut_chr2MSBwchr('A'));
    // 0xE9 is negative where char is signed. It has to be taken as unsigned before the shift, or
    // sign extension could spoil the unit.
    EXPECT_EQ(ut_chr2MSBwchr(char(0xE9)), 0xE900);
}

TEST(WideStrings, MsbToNarrowConversionStopsAtAWideUnit)
{
    char out[16];
    std::memset(out, 'x', sizeof out);
    auto root = msb("/CDROM");
    // The count is in units, not bytes, and the result is the number of characters converted.
    EXPECT_EQ(ut_MSBwstr2str(out, root.data(), 6), 6u);
    EXPECT_EQ(std::memcmp(out, "/CDROM", 6), 0);
    EXPECT_EQ(out[6], 'x') << "no terminator is written";

    const unsigned char accented[] = {0x00, 'A', 0x00, 'B', 0x00, 0xE9, 0x00, 0x00, 0x00, 'C'};
    EXPECT_EQ(ut_MSBwstr2str(out, reinterpret_cast<const unsigned short *>(accented), 5), 5u);
    EXPECT_EQ(static_cast<unsigned char>(out[2]), 0xE9);
    EXPECT_EQ(out[3], 0) << "a zero unit yields a zero byte and does not stop";
    EXPECT_EQ(out[4], 'C');

    const unsigned char cjk[] = {0x00, 'A', 0x00, 'B', 0x4E, 0x2D, 0x00, 'C'};
    // 0x4E2D has a nonzero high byte and does not fit one char, so conversion stops after A and B
    // and returns 2.
    EXPECT_EQ(ut_MSBwstr2str(out, reinterpret_cast<const unsigned short *>(cjk), 4), 2u);
}

TEST(ByteOrder, AccessorsWorkAtAnyAlignment)
{
    unsigned char b[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(osGetWORD(b + 1), 0x22 + 256 * 0x33);
    // Bytes 0x44 to 0x77 start at an odd index and are joined with the lowest address as the least
    // significant byte.
    EXPECT_EQ(osGetDWORD(b + 3), 0x77665544u);
    osSetWORD(b + 5, 0xBEEF);
    EXPECT_EQ(b[5], 0xEF);
    EXPECT_EQ(b[6], 0xBE);
    osSetDWORD(b + 1, 0x01020304);
    EXPECT_EQ(b[1], 0x04);
    EXPECT_EQ(b[4], 0x01);
    EXPECT_EQ(b[5], 0xEF) << "nothing past the four bytes is touched";
}

TEST(DescriptorCrc, IsCrc16Xmodem)
{
    const unsigned char check[] = "123456789";
    EXPECT_EQ(ut_ComputeCRC_ITU_T_V41(check, 9), 0x31C3);
    const unsigned char a[] = "a";
    EXPECT_EQ(ut_ComputeCRC_ITU_T_V41(a, 1), 0x7C87);
    // The CRC starts from 0, so an empty input returns 0.
    EXPECT_EQ(ut_ComputeCRC_ITU_T_V41(check, 0), 0);
}

TEST(MemoryWrappers, ForwardToTheLibc)
{
    char buf[8] = "abcdefg";
    // Source and destination overlap. A plain forward byte copy would repeat the first letter and
    // give "aaaaefg".
    EXPECT_EQ(ut_memmove(buf + 1, buf, 3), buf + 1);
    EXPECT_STREQ(buf, "aabcefg");
    // Only the low byte of the fill value counts: 0x17A stores 0x7A, which is 'z'.
    EXPECT_EQ(ut_memset(buf, 0x100 | 'z', 2), buf);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(ut_strlen(buf), 7u);
    EXPECT_EQ(ut_strchr(buf, 'c'), buf + 3);
    EXPECT_EQ(ut_strchr(buf, 0), buf + 7);
    EXPECT_EQ(ut_strchr(buf, 'q'), nullptr);
    EXPECT_NE(ut_memcmp("ab", "ac", 2), 0);
    EXPECT_EQ(ut_memcmp("ab", "ab", 2), 0);
}

} // namespace
