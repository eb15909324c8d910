// The System Use Sharing Protocol and Rock Ridge through the extension:
// discfs_cdfs_susp on the root's "." record, discfs_cdfs_dread_rr on entries
// whose System Use fields (and continuation areas) the tests write entry by
// entry, and discfs_cdfs_dopen_entry on directories and relocated
// directories. Well-formed entries give the values recorded; every hostile
// field ends with a status, the listing goes on past it, and nothing stays
// allocated after the unmount.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include <discfs/cdfs.h>
#include <discfs/rockridge.h>

#include "cdfs/iso_fixture.h"
#include "support/rr_builder.h"

namespace {

using rrb::Bytes;

// Where the continuation areas of the fixtures start: past every tree here.
constexpr uint32_t kArea = 200;

// Built from the recorded length and not from a terminator, so a wrong dwNameLen or a stray zero
// byte inside the name shows up in the comparison.
std::string nameOf(const tagDISCFS_CDFS_RR &rr)
{
    return std::string(reinterpret_cast<const char *>(rr.abName), rr.dwNameLen);
}
// As nameOf, for the symbolic link target: dwLinkLen alone decides how much of abLink is compared.
std::string linkOf(const tagDISCFS_CDFS_RR &rr)
{
    return std::string(reinterpret_cast<const char *>(rr.abLink), rr.dwLinkLen);
}
// Looks at raw bytes, padding included, so a structure passes only if its whole storage is zero,
// not just its named fields. A size of 0 gives true.
bool allZero(const void *p, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

// The tests share one cycle: withEntry builds a tree around the System Use bytes under test,
// mountRr mounts it and fills susp, and readAt reads one entry with that susp. The unmount is left
// to the test, which can then check that no heap block is left.
class RockRidge : public IsoFixture {
protected:
    // A Rock Ridge tree whose root holds F.TXT;1 with `field` as its System
    // Use field and the continuation areas `areas`.
    static isob::IsoBuilder withEntry(const Bytes &field, const std::map<uint32_t, Bytes> &areas = {})
    {
        // F.TXT follows "." and ".." in the root, so the tests reach it as entry 2, and NEXT.TXT
        // as entry 3. Adding a file before F.TXT would shift both numbers.
        isob::IsoBuilder b;
        b.root.systemUse = rrb::rootField();
        b.root.addFile("F.TXT;1", "data").systemUse = field;
        // A well-formed neighbour: the hostile cases read it straight after the bad entry to show
        // that the listing goes on.
        b.root.addFile("NEXT.TXT;1", "next").systemUse = rrb::cat({rrb::px(0100644, 1, 0, 0), rrb::nm("next.txt")});
        // Continuation areas go in at absolute block numbers, the same numbers the CE entries in
        // the field name.
        for (const auto &[block, bytes] : areas)
            b.rawBlocks[block] = bytes;
        return b;
    }

    // Takes a builder or a built image. The mount status goes back to the caller, and susp is
    // refreshed only when the mount succeeded, so after a failure it still holds what it held
    // before.
    template <class Image> unsigned long mountRr(const Image &b)
    {
        const unsigned long status = mount(b);
        if (status == 0) {
            EXPECT_EQ(discfs_cdfs_susp(0, &susp), 0u);
        }
        return status;
    }

    // The status and three outputs of one discfs_cdfs_dread_rr call, kept together so a test can
    // look at them after the handle is closed.
    struct Read {
        unsigned long status;
        tagCDFS_DIR_ENTRY_INFO info;
        tagDISCFS_CDFS_ENTRY entry;
        tagDISCFS_CDFS_RR rr;
    };
    // Entry `index` of `dir` through discfs_cdfs_dread_rr on a handle of its own.
    Read readAt(const char *dir, unsigned long index)
    {
        Read r;
        // Filled with a non-zero pattern so that a field expected to be 0 must have been written
        // by the call and cannot pass by luck.
        std::memset(&r, 0xCC, sizeof r);
        tagCDFS_DIR *d = nullptr;
        EXPECT_EQ(cdfs_dopen(dir, &d), 0u);
        // Positions count "." as 0 and ".." as 1, so the first recorded child is 2.
        cdfs_dseek(d, index);
        r.status = discfs_cdfs_dread_rr(d, &r.info, &r.entry, &susp, &r.rr);
        cdfs_dclose(d);
        return r;
    }

    // Filled by mountRr and passed to the Rock Ridge reads. It describes the root of the volume
    // mounted at that moment, so a test that mounts another volume must fill it again before
    // reading.
    tagDISCFS_CDFS_SUSP susp;
};

// The letters repeat after 26, so longName(28) ends in "zab". Pieces of 100 or 55 bytes are no
// multiple of 26, so a piece that is lost, doubled or swapped while joining changes the text. It
// holds no '/' or '.', so as a link target it is a single component.
std::string longName(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char('a' + i % 26);
    return s;
}

// ---- Well-formed entries ----

struct GoodCase {
    // One System Use field for F.TXT, the continuation areas it refers to, and a check that runs
    // on the result once the read has returned 0.
    const char *what;
    Bytes field;
    std::map<uint32_t, Bytes> areas;
    std::function<void(const tagDISCFS_CDFS_RR &)> check;
};

// 2000-01-01T00:00:00Z and 2021-07-01T00:00:00Z in seconds since 1970.
constexpr long long k2000 = 946684800, kJuly2021 = 1625097600;

// The checks run after this function has returned, so the lambdas capture the long strings by
// value; a reference would dangle.
std::vector<GoodCase> goodCases()
{
    using namespace rrb;
    const std::string n255 = longName(255), n150 = longName(150);
    // 382 bytes in all: 1 + 120 + 1 + 150 + 4 + 100 + 6. It mixes the root, long names, ".." and
    // "." so that joining has to put the separators right for component kinds that carry no text
    // as well.
    const std::string longTarget = "/" + longName(120) + "/" + longName(150) + "/../" + longName(100) + "/./end";
    // The name is cut into pieces of 100, 100 and 55 bytes. What does not stay in the field goes
    // to the area at kArea, so the reader has to carry an unfinished name across the CE.
    const Spilled nameInArea = spill({px(0100644, 1, 0, 0), name(n255, 100)}, 150, kArea);
    const Spilled linkInArea = spill({px(0120777, 1, 0, 0), nm("l"), link(longTarget, 100)}, 120, kArea);
    return {
        {"PX of RRIP 1.10, without a serial number", px(0100640, 3, 1000, 100), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             // Compared for equality and not by mask: the older, shorter PX must not set the
             // serial flag, and the serial must read as 0.
             EXPECT_EQ(rr.dwFields, unsigned(DISCFS_RR_PX));
             EXPECT_EQ(rr.dwMode, 0100640u);
             EXPECT_EQ(rr.dwLinks, 3u);
             EXPECT_EQ(rr.dwUid, 1000u);
             EXPECT_EQ(rr.dwGid, 100u);
             EXPECT_EQ(rr.dwSerial, 0u);
         }},
        {"PX of RRIP 1.12 with its serial number", px(0104755, 1, 0, 5, 77), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             EXPECT_EQ(rr.dwFields, unsigned(DISCFS_RR_PX | DISCFS_RR_PX_SERIAL));
             EXPECT_EQ(rr.dwMode, 0104755u);
             EXPECT_EQ(rr.dwSerial, 77u);
         }},
        {"PN of a device node", cat({px(020620, 1, 0, 6), pn(0, 0x0801)}), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             // Tested by mask because the field also holds a PX, whose flag is set beside this
             // one.
             EXPECT_TRUE(rr.dwFields & DISCFS_RR_PN);
             EXPECT_EQ(rr.dwDevHigh, 0u);
             EXPECT_EQ(rr.dwDevLow, 0x0801u);
         }},
        {"NM of one entry, any case", nm("Mixed Case.Name"), {},
         [](const tagDISCFS_CDFS_RR &rr) { EXPECT_EQ(nameOf(rr), "Mixed Case.Name"); }},
        {"NM continued over three entries", name(n150, 55), {},
         [n150](const tagDISCFS_CDFS_RR &rr) {
             // Pieces of 55, 55 and 40 bytes make up the 150. The first two carry the continue
             // flag and the last does not, which is why the reported flags are 0.
             EXPECT_EQ(nameOf(rr), n150);
             EXPECT_EQ(rr.dwNameFlags, 0u) << "the last entry's flags";
         }},
        {"NM of 0 bytes that goes on in the next", cat({nm("", kContinue), nm("x")}), {},
         [](const tagDISCFS_CDFS_RR &rr) { EXPECT_EQ(nameOf(rr), "x"); }},
        {"NM of 255 bytes continued in a continuation area", nameInArea.field, {{kArea, nameInArea.area}},
         [n255](const tagDISCFS_CDFS_RR &rr) {
             EXPECT_EQ(nameOf(rr), n255);
             EXPECT_EQ(rr.dwContinuations, 1u);
         }},
        {"NM with CURRENT names no name", nm("", kCurrent), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             // An empty name is accepted here because the CURRENT flag gives it a meaning. The
             // same empty NM without a flag is among the hostile cases and gives DFS_BAD_ENTRY.
             EXPECT_EQ(rr.dwNameFlags, unsigned(kCurrent));
             EXPECT_EQ(rr.dwNameLen, 0u);
         }},
        {"SL to an absolute path", link("/usr/share/doc"), {},
         [](const tagDISCFS_CDFS_RR &rr) { EXPECT_EQ(linkOf(rr), "/usr/share/doc"); }},
        {"SL with parent and current components", link("../a/./b"), {},
         [](const tagDISCFS_CDFS_RR &rr) { EXPECT_EQ(linkOf(rr), "../a/./b"); }},
        {"SL to the root alone", link("/"), {}, [](const tagDISCFS_CDFS_RR &rr) { EXPECT_EQ(linkOf(rr), "/"); }},
        {"SL to the current directory", link("."), {},
         [](const tagDISCFS_CDFS_RR &rr) { EXPECT_EQ(linkOf(rr), "."); }},
        {"SL to the parent directory", link(".."), {},
         [](const tagDISCFS_CDFS_RR &rr) { EXPECT_EQ(linkOf(rr), ".."); }},
        {"SL component continued in the next component record",
         sl({{kContinue, "abc"}, {0, "def"}, {0, "g"}}), {},
         [](const tagDISCFS_CDFS_RR &rr) { EXPECT_EQ(linkOf(rr), "abcdef/g"); }},
        {"SL continued over entries, a component split between them", link("dir/" + longName(60) + "/x", 30), {},
         [](const tagDISCFS_CDFS_RR &rr) { EXPECT_EQ(linkOf(rr), "dir/" + longName(60) + "/x"); }},
        {"SL continued over entries and into a continuation area", linkInArea.field, {{kArea, linkInArea.area}},
         [longTarget](const tagDISCFS_CDFS_RR &rr) {
             EXPECT_EQ(linkOf(rr), longTarget);
             EXPECT_EQ(nameOf(rr), "l");
         }},
        {"TF of 7-byte stamps with their offsets from Greenwich",
         tf(0x06, {shortStamp(2000, 1, 2, 3, 4, 5, 8), shortStamp(2000, 1, 1, 0, 0, 0, -4)}), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             // Flags 0x06 are bits 1 and 2, so the first stamp is the modify time and the second
             // the access time. Offsets count quarter hours: 8 is two hours east, so 03:04:05 on 2
             // January becomes 01:04:05 UTC, one day, one hour, 4 minutes and 5 seconds after
             // k2000.
             const tagDISCFS_CDFS_TIME &m = rr.aTimes[DISCFS_RR_TIME_MODIFY], &a = rr.aTimes[DISCFS_RR_TIME_ACCESS];
             EXPECT_TRUE(m.bRecorded && a.bRecorded);
             EXPECT_FALSE(rr.aTimes[DISCFS_RR_TIME_CREATION].bRecorded);
             EXPECT_EQ(m.llSeconds, k2000 + 86400 + 3600 + 4 * 60 + 5) << "03:04:05 at +02:00";
             EXPECT_EQ(m.bGmtOffset, 8);
             // An offset of -4 is one hour west of Greenwich, so local midnight is 01:00 UTC: the
             // offset is subtracted from the local time, not added.
             EXPECT_EQ(a.llSeconds, k2000 + 3600) << "midnight at -01:00";
             EXPECT_EQ(m.dwNanoseconds, 0u);
         }},
        {"TF of 17-byte stamps, hundredths kept",
         tf(0x02, {longStamp(2021, 6, 30, 23, 59, 58, 25, -20)}, true), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             const tagDISCFS_CDFS_TIME &m = rr.aTimes[DISCFS_RR_TIME_MODIFY];
             EXPECT_TRUE(m.bRecorded);
             // An offset of -20 quarter hours is five hours west. 23:59:58 on 30 June is therefore
             // 04:59:58 UTC on 1 July, so the conversion has to carry over the end of a day and of
             // a month.
             EXPECT_EQ(m.llSeconds, kJuly2021 + 4 * 3600 + 59 * 60 + 58) << "23:59:58 at -05:00";
             // 25 hundredths of a second are 250,000,000 nanoseconds.
             EXPECT_EQ(m.dwNanoseconds, 250000000u);
         }},
        {"TF of all seven stamps, in flag order",
         tf(0x7F, {shortStamp(2001, 1, 1, 0, 0, 0, 0), shortStamp(2002, 1, 1, 0, 0, 0, 0),
                   shortStamp(2003, 1, 1, 0, 0, 0, 0), shortStamp(2004, 1, 1, 0, 0, 0, 0),
                   shortStamp(2005, 1, 1, 0, 0, 0, 0), shortStamp(2006, 1, 1, 0, 0, 0, 0),
                   shortStamp(2007, 1, 1, 0, 0, 0, 0)}),
         {},
         [](const tagDISCFS_CDFS_RR &rr) {
             // The first of January of 2001 to 2007 in UTC. The step from the fourth to the fifth
             // value is 366 days, 31,622,400 seconds, because 2004 is a leap year; the others are
             // 365 days. Since the seven years differ, a stamp stored under the wrong flag bit is
             // noticed.
             const long long years[7] = {978307200, 1009843200, 1041379200, 1072915200,
                                         1104537600, 1136073600, 1167609600};
             for (int i = 0; i < 7; ++i) {
                 EXPECT_TRUE(rr.aTimes[i].bRecorded) << i;
                 EXPECT_EQ(rr.aTimes[i].llSeconds, years[i]) << i;
             }
         }},
        {"TF stamp of all zeros records no time", tf(0x02, {Bytes(7, 0)}), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             // The field flag says that a TF entry was found, while bRecorded says whether a given
             // stamp holds a time. A caller has to look at bRecorded before it uses llSeconds.
             EXPECT_TRUE(rr.dwFields & DISCFS_RR_TF);
             EXPECT_FALSE(rr.aTimes[DISCFS_RR_TIME_MODIFY].bRecorded);
         }},
        {"CL, PL and RE give their locations", cat({cl(1234), pl(77), re()}), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             EXPECT_EQ(rr.dwFields, unsigned(DISCFS_RR_CL | DISCFS_RR_PL | DISCFS_RR_RE));
             EXPECT_EQ(rr.dwChild, 1234u);
             EXPECT_EQ(rr.dwParent, 77u);
         }},
        {"SF of RRIP 1.12 with a 64-bit size", sf(0x123456789ull, 3), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             // The size needs 33 bits: a reader that dropped the high half would give 0x23456789.
             EXPECT_EQ(rr.qwSparseSize, 0x123456789ull);
             EXPECT_EQ(rr.bSparseDepth, 3u);
         }},
        {"SF of RRIP 1.10 with a 32-bit size", sfOld(5000000), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             EXPECT_TRUE(rr.dwFields & DISCFS_RR_SF);
             EXPECT_EQ(rr.qwSparseSize, 5000000u);
         }},
        {"ZF of a zisofs file", zf("pz", 4, 15, 1000000), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             EXPECT_EQ(rr.dwFields, unsigned(DISCFS_RR_ZF));
             EXPECT_EQ(std::string(reinterpret_cast<const char *>(rr.abZfAlgorithm), 2), "pz");
             // Header size and block size come back as the numbers recorded, 4 and 15, and are not
             // turned into byte counts.
             EXPECT_EQ(rr.bZfHeaderSize, 4u);
             EXPECT_EQ(rr.bZfBlockLog, 15u);
             EXPECT_EQ(rr.qwZfSize, 1000000u);
         }},
        {"ST ends the area: what follows is not read", cat({nm("kept"), st(), nm("dropped"), Bytes{1, 2, 3}}), {},
         [](const tagDISCFS_CDFS_RR &rr) { EXPECT_EQ(nameOf(rr), "kept"); }},
        {"PD, entries of other extensions and zero padding are passed over",
         cat({pd(6), entry("AL", {1, 2, 3}), nm("x"), rr(), Bytes(5, 0)}), {},
         [](const tagDISCFS_CDFS_RR &rr) {
             // Equality shows that PD, the foreign AL and the RR entry set no flag of their own,
             // and that the zero bytes at the end are taken as padding and not as a broken entry.
             EXPECT_EQ(rr.dwFields, unsigned(DISCFS_RR_NM));
             EXPECT_EQ(nameOf(rr), "x");
         }},
        {"a CE area read after the rest of the field, ST there ending it",
         cat({ce(kArea, 100, 30), nm("first", kContinue)}), {{kArea, cat({Bytes(100, 0xEE), nm("second"), st()})}},
         [](const tagDISCFS_CDFS_RR &rr) {
             // The CE stands first in the field, yet "first" comes before "second": the area is
             // read only when the field is finished. It starts at offset 100 behind filler bytes,
             // so ignoring the offset would fail. The 30 bytes it claims hold an NM of 11 and an
             // ST of 4, and ST stops the reader before the rest.
             EXPECT_EQ(nameOf(rr), "firstsecond");
             EXPECT_EQ(rr.dwContinuations, 1u);
         }},
    };
}

TEST_F(RockRidge, WellFormedEntriesGiveTheValuesRecorded)
{
    for (const GoodCase &c : goodCases()) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mountRr(withEntry(c.field, c.areas)), 0u);
        // Entry 2 is F.TXT, the one with the field under test.
        const Read r = readAt("/CDROM", 2);
        ASSERT_EQ(r.status, 0u);
        // The ISO record beside the Rock Ridge view keeps its own name, without the version
        // suffix, whatever NM says.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.info.abName), r.info.dwNameLen), "F.TXT");
        c.check(r.rr);
        cdfs_umount();
        // Checked for each case after its unmount, so a leak is reported under the case that
        // caused it.
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

// ---- Hostile entries ----

struct BadCase {
    // As GoodCase, but with the status the read of F.TXT must give instead of a check on values.
    const char *what;
    Bytes field;
    std::map<uint32_t, Bytes> areas;
    unsigned long status;
};

// A chain of `hops` continuation areas, one per block from kArea on, the
// last holding a name.
std::map<uint32_t, Bytes> chain(uint32_t hops)
{
    // For 3 hops, block 200 holds a CE to 201, 201 a CE to 202, and 202 the name "end". The step
    // into the first area is not part of the chain; the caller's field supplies it. The count must
    // be at least 1, since 0 would place the name one block before kArea. 28 is the length of a CE
    // entry.
    std::map<uint32_t, Bytes> areas;
    for (uint32_t i = 1; i < hops; ++i)
        areas[kArea + i - 1] = rrb::ce(kArea + i, 0, 28);
    areas[kArea + hops - 1] = rrb::nm("end");
    return areas;
}

std::vector<BadCase> badCases()
{
    using namespace rrb;
    const Bytes toArea = ce(kArea, 0, 28);
    // One area more than ContinuationChainOfTheBoundIsRead accepts, so the two tests together pin
    // the bound exactly.
    const std::map<uint32_t, Bytes> longest = chain(DISCFS_SUSP_MAX_CONTINUATIONS + 1);
    // One byte more than the 255 that goodCases accepts. The pieces of 100, 100 and 56 bytes are
    // well formed one by one; only their sum is too long, hence DFS_SIZE_RANGE and not
    // DFS_BAD_ENTRY.
    const Spilled tooLongName = spill({name(longName(256), 100)}, 100, kArea);
    const Spilled tooLongLink = spill({link(longName(4096), 250)}, 100, kArea);
    Bytes shortCe = ce(kArea, 0, 10);
    // The length byte and the bytes themselves are both cut to 20, so the entry fits its field and
    // the only thing wrong is that it is too short for the 28 bytes a CE needs.
    shortCe[2] = 20;
    shortCe.resize(20);
    // Most rows break one rule and leave the rest intact. The PX row has 36 bytes after the 4-byte
    // header, 40 in all, between the valid lengths 36 and 44. The TF row's flags 0x06 announce two
    // 7-byte stamps, but only one follows. The SL component claims 9 bytes where 2 are left.
    return {
        {"CE to its own area", toArea, {{kArea, ce(kArea, 0, 28)}}, DFS_BAD_ENTRY},
        {"CE from area A to B and back to A", toArea, {{kArea, ce(kArea + 1, 0, 28)}, {kArea + 1, ce(kArea, 0, 28)}},
         DFS_BAD_ENTRY},
        {"CE chain one area longer than the bound", toArea, longest, DFS_BAD_ENTRY},
        {"CE area of more bytes than the bound", ce(kArea, 0, DISCFS_SUSP_MAX_BYTES), {{kArea, Bytes(4, 0)}},
         DFS_BAD_ENTRY},
        {"CE area past the end of the volume", ce(5000, 0, 28), {}, DFS_BAD_ENTRY},
        {"CE offset beyond its block", ce(kArea, 2048, 28), {{kArea, Bytes(4096, 0)}}, DFS_BAD_ENTRY},
        {"CE shorter than its fields", shortCe, {}, DFS_BAD_ENTRY},
        {"SL whose last entry says it goes on", sl({{0, "a"}}, kContinue), {}, DFS_BAD_ENTRY},
        {"SL whose last component says it goes on", sl({{kContinue, "a"}}), {}, DFS_BAD_ENTRY},
        {"SL continued into a continuation area that ends without it", cat({sl({{0, "a"}}, kContinue), toArea}),
         {{kArea, nm("x")}}, DFS_BAD_ENTRY},
        {"SL component longer than its entry", entry("SL", {0, 0, 9, 'a', 'b'}), {}, DFS_BAD_ENTRY},
        {"NM of 0 bytes that names nothing", nm(""), {}, DFS_BAD_ENTRY},
        {"NM whose last entry says it goes on", nm("abc", kContinue), {}, DFS_BAD_ENTRY},
        {"entry length below the header", cat({nm("a"), Bytes{'N', 'M', 3, 1, 0}}), {}, DFS_BAD_ENTRY},
        {"entry length past the field", cat({nm("a"), Bytes{'P', 'X', 44, 1, 0, 0, 0, 0}}), {}, DFS_BAD_ENTRY},
        {"entry length past its continuation area", toArea, {{kArea, Bytes{'N', 'M', 40, 1, 0, 'x'}}},
         DFS_BAD_ENTRY},
        {"PX of neither length", entry("PX", Bytes(36, 0)), {}, DFS_BAD_ENTRY},
        {"TF shorter than its flags say", entry("TF", {0x06, 100, 1, 1, 0, 0, 0, 0}), {}, DFS_BAD_ENTRY},
        {"name of 256 bytes", tooLongName.field, {{kArea, tooLongName.area}}, DFS_SIZE_RANGE},
        {"link target of 4096 bytes", tooLongLink.field, {{kArea, tooLongLink.area}}, DFS_SIZE_RANGE},
    };
}

TEST_F(RockRidge, HostileEntriesEndWithAStatusAndTheListingGoesOn)
{
    for (const BadCase &c : badCases()) {
        SCOPED_TRACE(c.what);
        // The mount and the read of the root's own entries must succeed although F.TXT is bad: a
        // broken field affects the read of its own record only.
        ASSERT_EQ(mountRr(withEntry(c.field, c.areas)), 0u);
        tagCDFS_DIR *d = nullptr;
        ASSERT_EQ(cdfs_dopen("/CDROM", &d), 0u);
        ASSERT_EQ(cdfs_dseek(d, 2), 0u);
        Read r;
        EXPECT_EQ(discfs_cdfs_dread_rr(d, &r.info, &r.entry, &susp, &r.rr), c.status);
        // On failure the three outputs are zeroed completely, so a caller that overlooks the
        // status finds no half-read name or link.
        EXPECT_TRUE(allZero(&r.info, sizeof r.info) && allZero(&r.entry, sizeof r.entry) &&
                    allZero(&r.rr, sizeof r.rr))
            << "cleared";
        // The position moves on although the read failed. Without that, a loop over the directory
        // would meet the same bad entry again and never reach NEXT.TXT.
        EXPECT_EQ(d->dwPos, 3u) << "past the entry";
        ASSERT_EQ(discfs_cdfs_dread_rr(d, &r.info, &r.entry, &susp, &r.rr), 0u);
        EXPECT_EQ(nameOf(r.rr), "next.txt");
        // The published read of the same entry does not look at System Use.
        ASSERT_EQ(cdfs_dseek(d, 2), 0u);
        EXPECT_EQ(cdfs_dread(d, &r.info), 0u);
        cdfs_dclose(d);
        cdfs_umount();
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

// The accepting side of the bound: the field's CE leads into the first of exactly
// DISCFS_SUSP_MAX_CONTINUATIONS areas, and the name in the last one must still be found and each
// area counted.
TEST_F(RockRidge, ContinuationChainOfTheBoundIsRead)
{
    ASSERT_EQ(mountRr(withEntry(rrb::ce(kArea, 0, 28), chain(DISCFS_SUSP_MAX_CONTINUATIONS))), 0u);
    const Read r = readAt("/CDROM", 2);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(nameOf(r.rr), "end");
    EXPECT_EQ(r.rr.dwContinuations, unsigned(DISCFS_SUSP_MAX_CONTINUATIONS));
}

// ---- The root's "." record ----

TEST_F(RockRidge, SuspOfTheRootNamesTheRockRidgeVersionAndTheSkipLength)
{
    // The root's System Use field, the status expected from discfs_cdfs_susp, and the values its
    // output must hold; for the rows that fail these are zeros and an empty identifier.
    struct Case {
        const char *what;
        Bytes root;
        unsigned long status;
        unsigned present, rockRidge, version, skip, erCount;
        std::string erId;
    };
    using namespace rrb;
    // Versions 1, 2 and 3 stand for the identifiers RRIP_1991A, IEEE_P1282 and IEEE_1282. Version
    // 0 beside Rock Ridge 1 means that only a PX or RR entry gave it away. When several ER entries
    // are present the count covers them all, but the identifier reported is the Rock Ridge one,
    // even if it comes second.
    const std::vector<Case> cases = {
        {"RRIP 1.09 ER", rootField("RRIP_1991A"), 0, 1, 1, 1, 0, 1, "RRIP_1991A"},
        {"RRIP 1.10 ER", rootField("IEEE_P1282"), 0, 1, 1, 2, 0, 1, "IEEE_P1282"},
        {"RRIP 1.12 ER after another extension's",
         cat({sp(), er("AAIP_0200"), er("IEEE_1282")}), 0, 1, 1, 3, 0, 2, "IEEE_1282"},
        {"PX without ER", rootField(""), 0, 1, 1, 0, 0, 0, ""},
        {"RR without ER", cat({sp(4), rr()}), 0, 1, 1, 0, 4, 0, ""},
        {"SUSP without Rock Ridge", cat({sp(), er("OTHER_EXT")}), 0, 1, 0, 0, 0, 1, "OTHER_EXT"},
        {"no SP", px(040755, 2, 0, 0), 0, 0, 0, 0, 0, 0, ""},
        {"SP with wrong check bytes", entry("SP", {0xBE, 0xEE, 0}), DFS_BAD_ENTRY, 0, 0, 0, 0, 0, ""},
        {"ER whose texts run past it", cat({sp(), entry("ER", {9, 0, 0, 1, 'R', 'R'})}), DFS_BAD_ENTRY, 0, 0, 0, 0, 0,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        isob::IsoBuilder b;
        b.root.systemUse = c.root;
        ASSERT_EQ(mount(b), 0u);
        tagDISCFS_CDFS_SUSP s;
        // With this pattern in place, the zeros expected for a missing SP or a failed read must
        // come from the call itself.
        std::memset(&s, 0xCC, sizeof s);
        EXPECT_EQ(discfs_cdfs_susp(0, &s), c.status);
        EXPECT_EQ(s.bPresent, c.present);
        EXPECT_EQ(s.bRockRidge, c.rockRidge);
        EXPECT_EQ(s.bRrVersion, c.version);
        EXPECT_EQ(s.bSkip, c.skip);
        EXPECT_EQ(s.dwErCount, c.erCount);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.abErId), s.bErIdLength), c.erId);
        cdfs_umount();
    }
}

TEST_F(RockRidge, SuspStatusesForTreesAndArguments)
{
    isob::IsoBuilder b;
    b.root.systemUse = rrb::rootField();
    ASSERT_EQ(mount(b), 0u);
    tagDISCFS_CDFS_SUSP s;
    // Asking for the Joliet tree of a volume without one is a status of its own, and the output is
    // still cleared.
    EXPECT_EQ(discfs_cdfs_susp(1, &s), unsigned(DFS_NO_JOLIET));
    EXPECT_TRUE(allZero(&s, sizeof s));
    EXPECT_EQ(discfs_cdfs_susp(0, nullptr), unsigned(DFS_NOT_READY));
    cdfs_umount();
    // After the unmount the same call that succeeds on a mounted volume reports that nothing is
    // ready.
    EXPECT_EQ(discfs_cdfs_susp(0, &s), unsigned(DFS_NOT_READY));
    // The Joliet tree is read at its own root.
    b.withJoliet();
    // A skip length of 2 differs from the 0 of an absent or empty result, so the last check shows
    // that the Joliet root's own field was read.
    b.root.systemUse = rrb::cat({rrb::sp(2), rrb::rr()});
    ASSERT_EQ(mount(b), 0u);
    EXPECT_EQ(discfs_cdfs_susp(1, &s), 0u);
    EXPECT_EQ(s.bSkip, 2u);
}

// Every record but the root's "." leaves the skip length before its entries;
// a null or SUSP-less record of the tree reads no System Use at all.
TEST_F(RockRidge, SkipLengthAppliesToEveryRecordButTheRootsDot)
{
    // The skip length is 3, and F.TXT's field starts with three foreign bytes before its NM. Read
    // from byte 0 those bytes would be taken for an entry header; read from byte 3 the name is
    // found.
    isob::IsoBuilder b;
    b.root.systemUse = rrb::cat({rrb::sp(3), rrb::px(040755, 2, 0, 0), rrb::er("RRIP_1991A")});
    b.root.addFile("F.TXT;1", "x").systemUse = rrb::cat({Bytes{'X', 'A', 0}, rrb::nm("skipped.txt")});
    ASSERT_EQ(mount(b), 0u);
    ASSERT_EQ(discfs_cdfs_susp(0, &susp), 0u);
    ASSERT_EQ(susp.bSkip, 3u);
    // Entry 0 is the record that holds SP itself. Skipping 3 bytes there would start in the middle
    // of SP and miss the PX after it.
    Read r = readAt("/CDROM", 0);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.rr.dwMode, 040755u) << "the root's own \".\" is read from its start";
    r = readAt("/CDROM", 2);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(nameOf(r.rr), "skipped.txt");

    // A zeroed view has bPresent 0, as for a volume without SP: the read succeeds, the Rock Ridge
    // output is cleared and F.TXT's field is not interpreted.
    tagDISCFS_CDFS_SUSP none{};
    tagCDFS_DIR *d = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM", &d), 0u);
    cdfs_dseek(d, 2);
    EXPECT_EQ(discfs_cdfs_dread_rr(d, &r.info, &r.entry, &none, &r.rr), 0u);
    EXPECT_TRUE(allZero(&r.rr, sizeof r.rr));
    cdfs_dseek(d, 2);
    // The entry, the SUSP view and the Rock Ridge output may all be null together; the ISO record
    // is still delivered.
    EXPECT_EQ(discfs_cdfs_dread_rr(d, &r.info, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.info.abName), r.info.dwNameLen), "F.TXT");
    cdfs_dclose(d);
}

// The record and place beside the Rock Ridge view are those of the published
// and the entry reads.
TEST_F(RockRidge, RecordAndPlaceAreThoseOfTheOtherReads)
{
    ASSERT_EQ(mountRr(withEntry(rrb::cat({rrb::px(0100644, 1, 0, 0), rrb::nm("f.txt")}))), 0u);
    // Two handles on one directory, because a read advances the position of its handle. They move
    // in step, so each round compares the same record.
    tagCDFS_DIR *a = nullptr, *b = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM", &a), 0u);
    ASSERT_EQ(cdfs_dopen("/CDROM", &b), 0u);
    for (;;) {
        Read r, p;
        r.status = discfs_cdfs_dread_rr(a, &r.info, &r.entry, &susp, &r.rr);
        p.status = discfs_cdfs_dread(b, &p.info, &p.entry);
        // Compared before the loop ends, so both reads must also finish the directory with the
        // same status.
        ASSERT_EQ(r.status, p.status);
        if (r.status != 0)
            break;
        // Compares whole structures, so padding bytes have to match too.
        EXPECT_EQ(std::memcmp(&r.info, &p.info, sizeof r.info), 0);
        EXPECT_EQ(std::memcmp(&r.entry, &p.entry, sizeof r.entry), 0);
    }
    cdfs_dclose(a);
    cdfs_dclose(b);
}

// ---- Directories opened by entry ----

class RockRidgeRelocation : public RockRidge {
protected:
    // root: DIR (a directory), PLACE (a file with CL to RR_MOVED/DEEP),
    // RR_MOVED/DEEP (RE, its ".." with PL to the root) holding LEAF.TXT.
    // `cl` and `pl` give the two locations once known (0 the first time).
    static isob::IsoBuilder relocated(uint32_t child, uint32_t parent)
    {
        using namespace rrb;
        isob::IsoBuilder b;
        b.root.systemUse = rootField();
        b.root.addDir("DIR").systemUse = cat({px(040755, 2, 0, 0), nm("dir")});
        // children.back() is DIR only at this point, before PLACE and RR_MOVED are added.
        b.root.children.back().addFile("IN.TXT;1", "in");
        // To a reader without Rock Ridge this is an empty plain file; the CL entry alone makes it
        // stand for a directory.
        b.root.addFile("PLACE;1", "").systemUse = cat({px(040755, 2, 0, 0), nm("deep"), cl(child)});
        isob::Node &moved = b.root.addDir("RR_MOVED");
        moved.systemUse = cat({px(040755, 2, 0, 0), nm("rr_moved")});
        isob::Node &deep = moved.addDir("DEEP");
        deep.systemUse = cat({px(040755, 2, 0, 0), nm("deep"), re()});
        // This field goes on DEEP's ".." record, where the PL names the directory that holds the
        // placeholder, and not RR_MOVED, in which DEEP is stored.
        deep.parentSystemUse = cat({px(040755, 2, 0, 0), pl(parent)});
        deep.addFile("LEAF.TXT;1", "leaf");
        return b;
    }
    // The image with its CL and PL naming DEEP and the root.
    static isob::IsoImage relocatedImage()
    {
        // The first build only serves to learn the block numbers. CL and PL have the same length
        // whatever number they hold, so the second build lays the tree out the same way and the
        // numbers stay true.
        const isob::IsoImage first = relocated(0, 0).build();
        return relocated(first.dirBlock.at("/RR_MOVED/DEEP"), first.dirBlock.at("/")).build();
    }

    // Entry `name` (its ISO name) of the open directory `d`.
    Read entryNamed(tagCDFS_DIR *d, const std::string &name)
    {
        Read r;
        // Rewinds the handle, so the caller's position is lost: afterwards it stands just past the
        // entry found.
        cdfs_dseek(d, 0);
        while ((r.status = discfs_cdfs_dread_rr(d, &r.info, &r.entry, &susp, &r.rr)) == 0)
            if (std::string(reinterpret_cast<const char *>(r.info.abName), r.info.dwNameLen) == name)
                return r;
        // This marks the test as failed but does not stop it; the caller gets the last read, whose
        // status is not 0.
        ADD_FAILURE() << name << " not found";
        return r;
    }
    // Lists from the current position without rewinding, so it gives the full directory only on a
    // handle that has not been read yet.
    static std::vector<std::string> isoNames(tagCDFS_DIR *d)
    {
        std::vector<std::string> v;
        tagCDFS_DIR_ENTRY_INFO e;
        while (cdfs_dread(d, &e) == 0)
            v.push_back(std::string(reinterpret_cast<const char *>(e.abName), e.dwNameLen));
        return v;
    }
};

TEST_F(RockRidgeRelocation, DirectoryEntryOpensAsTheOpenByPathDoes)
{
    ASSERT_EQ(mountRr(relocatedImage()), 0u);
    tagCDFS_DIR *root = nullptr, *byPath = nullptr, *byEntry = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM", &root), 0u);
    const Read dir = entryNamed(root, "DIR");
    // Counted after root is open and before the open by path, so the difference of 3 belongs to
    // the open by entry alone.
    const size_t before = heap.liveBlocks();
    ASSERT_EQ(discfs_cdfs_dopen_entry(root, &dir.entry, &susp, &byEntry), 0u);
    EXPECT_EQ(heap.liveBlocks(), before + 3) << "extent, handle, name";
    ASSERT_EQ(cdfs_dopen("/CDROM/DIR", &byPath), 0u);
    EXPECT_EQ(std::memcmp(byEntry->pExtents, byPath->pExtents, sizeof(tagCDFS_EXTENT)), 0);
    EXPECT_EQ(byEntry->bType, byPath->bType);
    EXPECT_EQ(byEntry->bFlags, byPath->bFlags);
    EXPECT_EQ(byEntry->bWide, byPath->bWide);
    EXPECT_EQ(byEntry->dwSize, byPath->dwSize);
    EXPECT_EQ(byEntry->dwPos, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(byEntry->pName), byEntry->bNameLen), "DIR");
    EXPECT_EQ(isoNames(byEntry), isoNames(byPath));
    // Without any System Use view the directory opens all the same.
    tagCDFS_DIR *plain = nullptr;
    // DIR's own record says that it is a directory, so no CL has to be looked up and the SUSP view
    // may be null.
    EXPECT_EQ(discfs_cdfs_dopen_entry(root, &dir.entry, nullptr, &plain), 0u);
    for (tagCDFS_DIR *d : {root, byPath, byEntry, plain})
        cdfs_dclose(d);
}

TEST_F(RockRidgeRelocation, PlaceholderOpensTheRelocatedDirectoryAtItsChildLink)
{
    const isob::IsoImage img = relocatedImage();
    ASSERT_EQ(mountRr(img), 0u);
    tagCDFS_DIR *root = nullptr, *deep = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM", &root), 0u);
    const Read place = entryNamed(root, "PLACE");
    ASSERT_TRUE(place.rr.dwFields & DISCFS_RR_CL);
    EXPECT_EQ(place.rr.dwChild, img.dirBlock.at("/RR_MOVED/DEEP"));
    ASSERT_EQ(discfs_cdfs_dopen_entry(root, &place.entry, &susp, &deep), 0u);
    // The handle combines two records: the extent is that of DEEP, where the CL leads, while the
    // name is that of the placeholder through which it was opened.
    EXPECT_EQ(deep->pExtents[0].dwLocation, img.dirBlock.at("/RR_MOVED/DEEP"));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(deep->pName), deep->bNameLen), "PLACE");
    EXPECT_EQ(isoNames(deep), (std::vector<std::string>{".", "..", "LEAF.TXT"}));
    // The original's record says RE: a reader shows it only at its placeholder.
    tagCDFS_DIR *moved = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM/RR_MOVED", &moved), 0u);
    const Read original = entryNamed(moved, "DEEP");
    EXPECT_TRUE(original.rr.dwFields & DISCFS_RR_RE);
    // Not a directory, nor relocated: 6; a placeholder read without Rock Ridge: 6.
    tagCDFS_DIR *none = reinterpret_cast<tagCDFS_DIR *>(1);
    const Read leaf = entryNamed(deep, "LEAF.TXT");
    // LEAF.TXT has neither the directory flag nor a CL, so there is nothing to open.
    EXPECT_EQ(discfs_cdfs_dopen_entry(deep, &leaf.entry, &susp, &none), unsigned(DFS_NOT_FOUND));
    EXPECT_EQ(none, nullptr);
    // Without the SUSP view the CL is not consulted, and PLACE counts as the plain file its ISO
    // record describes.
    EXPECT_EQ(discfs_cdfs_dopen_entry(root, &place.entry, nullptr, &none), unsigned(DFS_NOT_FOUND));
    // An entry of another directory, or one that no longer matches: 5.
    EXPECT_EQ(discfs_cdfs_dopen_entry(moved, &place.entry, &susp, &none), unsigned(DFS_BAD_ENTRY));
    tagDISCFS_CDFS_ENTRY changed = place.entry;
    // An entry is checked against the record on the medium before it is used, so a location that
    // is off by one block is refused and not followed.
    changed.first.dwLocation += 1;
    EXPECT_EQ(discfs_cdfs_dopen_entry(root, &changed, &susp, &none), unsigned(DFS_BAD_ENTRY));
    // Arguments and handles.
    EXPECT_EQ(discfs_cdfs_dopen_entry(root, &place.entry, &susp, nullptr), unsigned(DFS_NOT_READY));
    EXPECT_EQ(discfs_cdfs_dopen_entry(nullptr, &place.entry, &susp, &none), unsigned(DFS_NOT_READY));
    EXPECT_EQ(discfs_cdfs_dopen_entry(root, nullptr, &susp, &none), unsigned(DFS_NOT_READY));
    // A copy whose type marker alone is changed. It shares root's pointers, so it must not be
    // closed; only root is closed below.
    tagCDFS_DIR notDir = *root;
    notDir.bType = CDFS_FILE_MARKER;
    EXPECT_EQ(discfs_cdfs_dopen_entry(&notDir, &place.entry, &susp, &none), unsigned(DFS_NOT_DIR_HANDLE));
    for (tagCDFS_DIR *d : {root, deep, moved})
        cdfs_dclose(d);
}

// Relocations the library can see to be impossible are refused with 5.
TEST_F(RockRidgeRelocation, ImpossibleRelocationsAreRefused)
{
    // The consistent image serves as a source of block numbers. Different CL and PL values do not
    // move anything, so these numbers also hold in the images built for the cases.
    const isob::IsoImage good = relocatedImage();
    const uint32_t deep = good.dirBlock.at("/RR_MOVED/DEEP"), root = good.dirBlock.at("/");
    const uint32_t leafData = good.fileBlock.at("/RR_MOVED/DEEP/LEAF.TXT;1");
    struct Case {
        const char *what;
        uint32_t cl, pl;
    };
    // Measured against the good pair, CL to deep and PL to root, a row changes one of the two and
    // keeps the other, so the refusal can be traced to that link.
    const std::vector<Case> cases = {
        {"CL to the directory that holds the placeholder", root, root},
        {"CL to a block without a \".\" record", leafData, root},
        {"CL past the volume", 100000, root},
        {"PL naming another directory than the placeholder's", deep, good.dirBlock.at("/DIR")},
        {"CL to a directory that is not relocated (its \"..\" has no PL)", good.dirBlock.at("/DIR"), root},
        {"CL to the block after the directory, where no \".\" record starts", deep + 1, root},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        isob::IsoBuilder b = relocated(c.cl, c.pl);
        ASSERT_EQ(mountRr(b), 0u);
        tagCDFS_DIR *r = nullptr, *out = reinterpret_cast<tagCDFS_DIR *>(1);
        ASSERT_EQ(cdfs_dopen("/CDROM", &r), 0u);
        // Reading the placeholder still succeeds, since its CL is well formed. The target is
        // examined only when the entry is opened.
        const Read place = entryNamed(r, "PLACE");
        EXPECT_EQ(discfs_cdfs_dopen_entry(r, &place.entry, &susp, &out), unsigned(DFS_BAD_ENTRY));
        // The handle started as a non-null value, so null here means that the failed open reset
        // it.
        EXPECT_EQ(out, nullptr);
        cdfs_dclose(r);
        cdfs_umount();
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

// A relocated directory that is its own ancestor: DEEP's placeholder is in
// the root, and DEEP holds a placeholder whose CL names the root, whose ".."
// carries a PL back to DEEP. Each step is consistent on its own, so the
// library opens it; the walker, which keeps the locations of the directories
// above, finds the target among them and refuses to go on.
TEST_F(RockRidgeRelocation, RelocationThatIsItsOwnAncestorIsSeenByTheLocationsAbove)
{
    using namespace rrb;
    // Extends the usual relocated tree by the way back: a PL on the root's own ".." record and a
    // placeholder inside DEEP.
    auto build = [](uint32_t deep, uint32_t root) {
        isob::IsoBuilder b = relocated(deep, root);
        b.root.parentSystemUse = cat({px(040755, 2, 0, 0), pl(deep)});
        // children[2] is RR_MOVED, third after DIR and PLACE, and its children[0] is DEEP. The
        // indices depend on the order in which relocated adds its nodes.
        b.root.children[2].children[0].addFile("BACK;1", "").systemUse =
            cat({px(040755, 2, 0, 0), nm("back"), cl(root)});
        return b;
    };
    // Two builds again: the first gives the locations, the second records them.
    const isob::IsoImage first = build(0, 0).build();
    const isob::IsoImage img = build(first.dirBlock.at("/RR_MOVED/DEEP"), first.dirBlock.at("/")).build();
    ASSERT_EQ(mountRr(img), 0u);
    tagCDFS_DIR *root = nullptr, *deep = nullptr, *back = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM", &root), 0u);
    // The walker's list of the directories it is inside of, by first block. A target is looked up
    // here before the walk goes down into it.
    std::vector<unsigned long> above = {root->pExtents[0].dwLocation};
    const Read place = entryNamed(root, "PLACE");
    ASSERT_EQ(discfs_cdfs_dopen_entry(root, &place.entry, &susp, &deep), 0u);
    EXPECT_EQ(std::count(above.begin(), above.end(), deep->pExtents[0].dwLocation), 0);
    // Added once DEEP has been found new, so a link from below back to DEEP would be noticed as
    // well as one back to the root.
    above.push_back(deep->pExtents[0].dwLocation);
    const Read backEntry = entryNamed(deep, "BACK");
    ASSERT_EQ(discfs_cdfs_dopen_entry(deep, &backEntry.entry, &susp, &back), 0u);
    EXPECT_EQ(std::count(above.begin(), above.end(), back->pExtents[0].dwLocation), 1)
        << "the target is the root, above DEEP";
    for (tagCDFS_DIR *d : {root, deep, back})
        cdfs_dclose(d);
}

// ---- Failure sweeps ----

TEST_F(RockRidgeRelocation, FailureSweepOverRockRidgeReadsAndOpensByEntry)
{
    using namespace rrb;
    isob::IsoBuilder b;
    {
        const isob::IsoImage first = relocated(0, 0).build();
        b = relocated(first.dirBlock.at("/RR_MOVED/DEEP"), first.dirBlock.at("/"));
    }
    // A link whose name (two pieces of 100) and target do not fit in the field, so the sweep also
    // passes through the reading of a continuation area.
    const Spilled longOne = spill({px(0120777, 1, 0, 0), rrb::name(longName(200), 100), link("/a/b/" + longName(150))}, 150,
                                  kArea);
    // Added last, so it is the sixth entry of the root after ".", "..", DIR, PLACE and RR_MOVED;
    // the check in run relies on names[5].
    b.root.addFile("LONG;1", "").systemUse = longOne.field;
    b.rawBlocks[kArea] = longOne.area;
    const isob::IsoImage img = b.build();
    // Loaded once, outside the sweep, and not mounted here: setup mounts the same medium anew for
    // a run.
    img.load(drive);
    drive.lastSessionStart = img.baseSector;

    tagCDFS_DIR *root = nullptr;
    tagCDFS_DIR *opened[2] = {nullptr, nullptr};
    std::vector<std::string> names;
    fake::SweepCase c;
    c.setup = [&] {
        ASSERT_EQ(cdfs_mount(&table), 0u);
        ASSERT_EQ(cdfs_dopen("/CDROM", &root), 0u);
    };
    // One run reads the SUSP view, lists the whole root and opens DIR and PLACE on the way. The
    // first status that is not 0 ends it and is handed to the sweep.
    c.run = [&] {
        tagDISCFS_CDFS_SUSP s;
        unsigned long status = discfs_cdfs_susp(0, &s);
        if (status != 0)
            return uint32_t(status);
        // The vector outlives a run, so names left from an earlier one would spoil the count.
        names.clear();
        Read r;
        unsigned n = 0;
        while ((status = discfs_cdfs_dread_rr(root, &r.info, &r.entry, &s, &r.rr)) == 0) {
            names.push_back(nameOf(r.rr) + (r.rr.dwLinkLen ? " -> " + linkOf(r.rr) : ""));
            const std::string iso(reinterpret_cast<const char *>(r.info.abName), r.info.dwNameLen);
            if (iso == "DIR" || iso == "PLACE") {
                // Only DIR and PLACE get here, so n never passes the two slots. After a failed
                // open the handles already stored stay in opened, where cleanup finds them.
                status = discfs_cdfs_dopen_entry(root, &r.entry, &s, &opened[n++]);
                if (status != 0)
                    return uint32_t(status);
            }
        }
        // The end of the directory is the one way out of the loop that counts as success.
        if (status != DFS_NO_MORE_ENTRIES)
            return uint32_t(status);
        // A run that reports success must also have the full result: 6 names, the joined link of
        // LONG and 2 opened directories. Otherwise 0xBAD is returned, which is not among the
        // allowed statuses, so a failure that was swallowed and shortened the listing is caught.
        const bool right = names.size() == 6 && names[5] == longName(200) + " -> /a/b/" + longName(150) && n == 2;
        return uint32_t(right ? 0 : 0xBAD);
    };
    c.cleanup = [&] {
        // Taken by reference so that the slot itself is reset; a stale pointer would be closed a
        // second time after the next run. A slot that was not filled is null and is passed over.
        for (tagCDFS_DIR *&d : opened) {
            if (d)
                cdfs_dclose(d);
            d = nullptr;
        }
        // The directories are closed before the unmount, in the order the other tests keep too.
        cdfs_dclose(root);
        root = nullptr;
        cdfs_umount();
    };
    // The two statuses an injected failure may surface as; any other would mean that a failed read
    // or allocation was reported as something else.
    c.allowed = {DFS_IO_ERROR, DFS_NO_MEMORY};
    const fake::SweepReport report = fake::fullSweep(drive, heap, c);
    EXPECT_SWEEP_OK(report);
    // Guards against a sweep that ends after a few runs and so proves little.
    EXPECT_GE(report.runs, 10u);
}

} // namespace
