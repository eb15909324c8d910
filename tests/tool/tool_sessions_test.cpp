// discfs sessions on multi-session images made by genisoimage and xorriso
// (-C/-M, each session appended; xorriso appending to the image itself): the
// table of sessions, the last session read by default, info's count of them,
// and --session-number choosing the session every command reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "tool/multisession.h"

namespace {

using namespace tooltest;

std::string table(const MultiSession &m)
{
    // Each session as long as the writer made it: the file of a session
    // written apart, or what `xorriso -toc` lists for sessions xorriso
    // appended itself.
    std::vector<std::vector<std::string>> rows = {{"Session", "Start", "Size", "Volume identifier"}};
    for (size_t i = 0; i < m.starts.size(); ++i)
        rows.push_back({std::to_string(i + 1), std::to_string(m.starts[i]), std::to_string(m.sizes[i]),
                        "S" + std::to_string(i + 1)});
    size_t w[3] = {};
    for (const auto &r : rows)
        for (size_t c = 0; c < 3; ++c)
            w[c] = std::max(w[c], r[c].size());
    std::string out;
    for (const auto &r : rows) {
        for (size_t c = 0; c < 3; ++c)
            out += std::string(w[c] - r[c].size(), ' ') + r[c] + "  ";
        out += r[3] + "\n";
    }
    return out;
}

struct Made {
    std::string maker;
    int count;
    size_t growth;         // bytes added by each session after the first
    bool fromZero = false; // sessions after the first record their space from sector 0
};

void PrintTo(const Made &m, std::ostream *os)
{
    *os << m.maker << " " << m.count << " +" << m.growth << (m.fromZero ? " from sector 0" : "");
}

// Rewrites the volume space size of every session after the first (ECMA-119
// 8.4.8, both-endian at 80) as counted from sector 0 rather than from the
// session's start, as a writer may record it.
void recordSpaceFromZero(const MultiSession &m)
{
    std::vector<uint8_t> image = readFile(m.image);
    for (size_t i = 1; i < m.starts.size(); ++i) {
        const size_t at = (size_t(m.starts[i]) + 16) * 2048 + 80;
        const uint32_t space = m.starts[i] + m.sizes[i];
        for (int b = 0; b < 4; ++b)
            image[at + size_t(b)] = uint8_t(space >> (8 * b)), image[at + 7 - size_t(b)] = uint8_t(space >> (8 * b));
    }
    writeFile(m.image, image);
}

class Sessions : public ::testing::TestWithParam<Made> {
protected:
    ScratchDir scratch{"sessions"};
};

TEST_P(Sessions, AreListedWithStartSizeAndVolumeTheLastIsReadByDefaultAndEachCanBeChosenByNumber)
{
    const auto &[maker, count, growth, fromZero] = GetParam();
    const MultiSession m = makeSessions(scratch.path(), maker, count, growth);
    ASSERT_EQ(m.starts.size(), size_t(count)) << "the writer made another number of sessions";
    if (GetParam().fromZero)
        recordSpaceFromZero(m);
    const ToolResult listed = runTool(scratch, {"sessions", m.image.string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, table(m));

    // Without options the newest session is read, as a drive reads it.
    const std::string n = std::to_string(count);
    const ToolResult newest = runTool(scratch, {"cat", m.image.string(), "/FILE" + n + ".TXT"});
    EXPECT_EQ(newest.status, 0) << newest.err;
    EXPECT_EQ(newest.out, "session " + n + "\n");
    const ToolResult info = runTool(scratch, {"info", m.image.string()});
    EXPECT_EQ(infoLine(info.out, "Sessions"), n + " (session " + n + " is read)") << info.out;
    EXPECT_EQ(infoLine(info.out, "Session start"), std::to_string(m.starts.back()));
    const ToolResult byDefault = runTool(scratch, {"ls", m.image.string()});

    for (int k = 1; k <= count; ++k) {
        const std::string K = std::to_string(k);
        const ToolResult byNumber =
            runTool(scratch, {"--session-number", K, "cat", m.image.string(), "/FILE" + K + ".TXT"});
        EXPECT_EQ(byNumber.status, 0) << byNumber.err;
        EXPECT_EQ(byNumber.out, "session " + K + "\n");
        const ToolResult ls = runTool(scratch, {"--session-number", K, "ls", m.image.string()});
        const ToolResult byAddress =
            runTool(scratch, {"--session", std::to_string(m.starts[size_t(k - 1)]), "ls", m.image.string()});
        EXPECT_EQ(ls.out, byAddress.out) << "session " << k;
        EXPECT_EQ(ls.out.find("FILE" + std::to_string(k + 1)), std::string::npos) << "a later session's file";
        if (k == count) {
            EXPECT_EQ(ls.out, byDefault.out);
        }
        const ToolResult chosen = runTool(scratch, {"--session-number", K, "info", m.image.string()});
        EXPECT_EQ(infoLine(chosen.out, "Sessions"), n + " (session " + K + " is read)") << chosen.out;
    }
}

// Sessions longer than the sectors before them (their volume space size
// exceeds their start), sessions whose space is recorded from sector 0, and
// sessions xorriso appends on the image itself, its first at sector 32 with a
// copy of the newest descriptors at sector 16.
INSTANTIATE_TEST_SUITE_P(Makers, Sessions,
                         ::testing::Values(Made{"genisoimage", 2, 0}, Made{"genisoimage", 3, 0},
                                           Made{"genisoimage", 3, 65536}, Made{"xorriso", 2, 0},
                                           Made{"xorriso", 3, 0}, Made{"xorriso", 3, 400000},
                                           Made{"xorriso-dev", 1, 0}, Made{"xorriso-dev", 3, 0},
                                           Made{"xorriso-dev", 3, 100000}, Made{"genisoimage", 3, 0, true},
                                           Made{"genisoimage", 3, 65536, true}),
                         [](const auto &info) {
                             std::string name = info.param.maker + std::to_string(info.param.count) + "_" +
                                                std::to_string(info.param.growth) +
                                                (info.param.fromZero ? "_from_zero" : "");
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(SessionsOfUdf, AnImageWithoutIso9660HoldsOneSessionNamedByItsLogicalVolume)
{
    ScratchDir scratch("sessions-udf");
    const fs::path image = scratch / "only.udf";
    writeFile(image, std::vector<uint8_t>(3000 * 2048, 0));
    make({"mkudffs", "-b", "2048", "--media-type=hd", "--lvid=ONLYUDF", "--vid=PRIMARYID", image.string()},
         scratch / "mkudffs.log");
    const ToolResult listed = runTool(scratch, {"sessions", image.string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "Session  Start  Size  Volume identifier\n"
                          "      1      0  3000  ONLYUDF\n");
    const ToolResult info = runTool(scratch, {"info", image.string()});
    EXPECT_EQ(infoLine(info.out, "Sessions"), "1 (session 1 is read)") << info.out;
}

TEST(SessionNumber, BeyondTheLastSessionFailsAndWithSessionIsAUsageError)
{
    ScratchDir scratch("sessions-bad");
    const MultiSession m = makeSessions(scratch.path(), "genisoimage", 2);
    const ToolResult missing = runTool(scratch, {"--session-number", "3", "ls", m.image.string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no session 3 on this disc (sessions 1 to 2)"), std::string::npos) << missing.err;
    const ToolResult both = runTool(scratch, {"--session-number", "1", "--session", "0", "ls", m.image.string()});
    EXPECT_EQ(both.status, 2) << both.err;
    const ToolResult zero = runTool(scratch, {"--session-number", "0", "ls", m.image.string()});
    EXPECT_EQ(zero.status, 2) << zero.err;

    writeFile(scratch / "blank.iso", std::vector<uint8_t>(40 * 2048, 0));
    const ToolResult blank = runTool(scratch, {"sessions", (scratch / "blank.iso").string()});
    EXPECT_EQ(blank.status, 1);
    EXPECT_NE(blank.err.find("no session found"), std::string::npos) << blank.err;
}

} // namespace
