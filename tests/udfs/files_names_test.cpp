// On-disc names: measuring, comparing and converting under every name
// character set, compression IDs 8 and 16 and the unsupported ones.
#include <cstring>
#include <string>
#include <vector>

#include <discfs/udfs.h>

#include "host_fixture.h"
#include "support/udf_tree_builder.h"

namespace {

using Bytes = std::vector<unsigned char>;

using udft::wideText;

// Calls the name methods directly on a volume that is never mounted: m_dwCharSetMask is set by
// each test, and the helper supplies the memory for the allocating conversion.
class Names : public HostFixture {
protected:
    void SetUp() override { vol.m_pHelper = &helper; }
    void TearDown() override
    {
        // The helper belongs to the fixture, so the volume gives up its pointer before either of
        // them is destroyed.
        vol.m_pHelper = nullptr;
        HostFixture::TearDown();
    }
    unsigned long length(Bytes b) { return vol.GetDStringLength(b.data(), b.size()); }
    // `n` is the number of characters to compare, without the compression ID. The name is passed
    // by value so that the method can be given a writable buffer.
    long compare(Bytes b, const std::u16string &s, unsigned long n)
    {
        auto w = udft::widePath(s);
        return vol.DStringCmp(b.data(), w.data(), n);
    }
    // The allocating conversion; the string is released through the helper.
    unsigned long convert(Bytes b, std::u16string &out)
    {
        // A pointer that is neither null nor usable, so the check below can tell a cleared result
        // from one left untouched.
        unsigned short *w = reinterpret_cast<unsigned short *>(1);
        const unsigned long status = vol.DString2WideChar(b.data(), b.size(), &w);
        if (status == 0) {
            // The allocating form returns no count, so the length is found by walking to the
            // terminator that it must have written.
            size_t n = 0;
            while (w[n] != 0)
                ++n;
            out = wideText(reinterpret_cast<const unsigned char *>(w), n);
            helper.Free(w);
        } else {
            EXPECT_EQ(w, nullptr) << "result is cleared on failure";
        }
        return status;
    }

    CUdfsHelper helper{&table};
    CUdfsVol vol;
};

TEST_F(Names, CompressionEightMeasuresComparesAndConvertsCodeForCode)
{
    vol.m_dwCharSetMask = 3;
    const Bytes abd = {8, 'A', 'B', 'D'};
    EXPECT_EQ(length(abd), 3u);
    EXPECT_EQ(compare(abd, u"ABD", 3), 0);
    EXPECT_NE(compare(abd, u"A\u0142D", 3), 0) << "U+0142 shares its low byte with B but is not B";
    std::u16string out;
    ASSERT_EQ(convert(abd, out), 0u);
    EXPECT_EQ(out, u"ABD");
    // Of the three bytes behind the ID, the one after the zero is not counted.
    EXPECT_EQ(length({8, 'A', 0, 'B'}), 1u) << "a zero byte ends the name";
}

TEST_F(Names, CompressionSixteenStopsAtAZeroPairAndIgnoresAnOddByte)
{
    vol.m_dwCharSetMask = 3;
    // The zero in the high byte of 00 41 must not end the name; it takes a pair that is zero as a
    // whole, here the third one.
    const Bytes ab = {16, 0x00, 0x41, 0x00, 0x42, 0x00, 0x00};
    EXPECT_EQ(length(ab), 2u);
    std::u16string out;
    ASSERT_EQ(convert(ab, out), 0u);
    EXPECT_EQ(out, u"AB");
    // Five bytes follow the ID: 01 42 is U+0142, 30 42 is U+3042, and 7A has no partner and is
    // dropped, so the length is 5 / 2 = 2.
    const Bytes odd = {16, 0x01, 0x42, 0x30, 0x42, 0x7A};
    EXPECT_EQ(length(odd), 2u);
    EXPECT_EQ(compare(odd, u"\u0142\u3042", 2), 0);
    ASSERT_EQ(convert(odd, out), 0u);
    EXPECT_EQ(out, u"\u0142\u3042");
}

TEST_F(Names, UnsupportedCharacterSetsAndCompressionIdsMeasureZeroAndFailConversion)
{
    struct Case {
        unsigned long mask;
        Bytes name;
    };
    // The first two rows have a supported mask with an unsupported compression ID. In the others
    // the mask itself is unsupported, even where the name begins with a valid 8.
    const Case cases[] = {
        {3, {254, 'A', 'B'}}, {3, {255, 'A', 'B'}}, {1, {8, 'A', 'B'}}, {2, {8, 'A', 'B'}}, {32, {'A', 'B'}},
    };
    for (const Case &c : cases) {
        vol.m_dwCharSetMask = c.mask;
        Bytes n = c.name;
        EXPECT_EQ(length(n), 0u) << c.mask;
        // The characters do match AB, so -1 comes from the unsupported form and not from a
        // difference in the text.
        EXPECT_EQ(compare(n, u"AB", 2), -1) << c.mask;
        std::u16string out;
        EXPECT_EQ(convert(n, out), 18u) << c.mask;
        unsigned short buf[4];
        EXPECT_EQ(vol.DString2WideChar(n.data(), n.size(), buf, 4), 18u) << c.mask;
    }
    EXPECT_EQ(heap.liveBlocks(), 2u) << "only the helper's own blocks";
}

TEST_F(Names, PlainEightBitSetsHaveNoCompressionId)
{
    for (unsigned long mask : {4ul, 8ul, 16ul, 256ul}) {
        vol.m_dwCharSetMask = mask;
        // The first byte is already a character under these masks, so three bytes measure 3, where
        // mask 3 would take the A for a compression ID.
        const Bytes abd = {'A', 'B', 'D'};
        EXPECT_EQ(length(abd), 3u);
        EXPECT_EQ(compare(abd, u"ABD", 3), 0);
        std::u16string out;
        ASSERT_EQ(convert(abd, out), 0u);
        EXPECT_EQ(out, u"ABD");
    }
}

TEST_F(Names, AZeroLengthFieldIsEmptyEverywhereAndUnsupportedUnderCompressedUnicode)
{
    // The byte holds a valid compression ID on purpose: a conversion that read it in spite of the
    // zero size would find a supported name and not return 18.
    unsigned char guard[1] = {8};
    for (unsigned long mask : {3ul, 4ul, 1ul}) {
        vol.m_dwCharSetMask = mask;
        EXPECT_EQ(vol.GetDStringLength(guard, 0), 0u);
    }
    // The compression ID would lie outside the field: it is not read.
    vol.m_dwCharSetMask = 3;
    unsigned short *w = nullptr;
    EXPECT_EQ(vol.DString2WideChar(guard, 0, &w), 18u);
    unsigned short buf[2];
    EXPECT_EQ(vol.DString2WideChar(guard, 0, buf, 2), 18u);
    vol.m_dwCharSetMask = 4;
    // Without a compression ID to miss, an empty field is a valid empty name, and the caller gets
    // an allocated string holding just the terminator, which it must free.
    ASSERT_EQ(vol.DString2WideChar(guard, 0, &w), 0u);
    EXPECT_EQ(w[0], 0);
    helper.Free(w);
}

TEST_F(Names, BufferConversionTruncatesWithoutTerminatorOrZeroFills)
{
    vol.m_dwCharSetMask = 3;
    Bytes five = {8, 'H', 'E', 'L', 'L', 'O'};
    unsigned short buf[8];
    // Fills the buffer with a pattern, so that units the conversion leaves alone can be told from
    // zeros it writes.
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(vol.DString2WideChar(five.data(), five.size(), buf, 3), 0u);
    EXPECT_EQ(wideText(reinterpret_cast<const unsigned char *>(buf), 3), u"HEL");
    EXPECT_EQ(buf[3], 0xEEEE) << "nothing past count is written";
    // Five characters into eight units: the remaining three are set to zero.
    ASSERT_EQ(vol.DString2WideChar(five.data(), five.size(), buf, 8), 0u);
    // The explicit length keeps the three zeros, at which a plain literal would end.
    EXPECT_EQ(wideText(reinterpret_cast<const unsigned char *>(buf), 8), std::u16string(u"HELLO\0\0\0", 8));
    EXPECT_EQ(vol.DString2WideChar(five.data(), five.size(), nullptr, 8), 18u);
}

TEST_F(Names, AllocatingConversionNeedsAHelperAndReportsMemoryFailure)
{
    vol.m_dwCharSetMask = 3;
    Bytes abd = {8, 'A', 'B', 'D'};
    // Makes the next allocation fail, which is the one for the converted string.
    heap.failNth = heap.allocations() + 1;
    unsigned short *w = nullptr;
    EXPECT_EQ(vol.DString2WideChar(abd.data(), abd.size(), &w), 14u);
    EXPECT_EQ(w, nullptr);
    vol.m_pHelper = nullptr;
    EXPECT_EQ(vol.DString2WideChar(abd.data(), abd.size(), &w), 18u);
}

} // namespace
