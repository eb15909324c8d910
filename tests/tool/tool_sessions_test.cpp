// discfs sessions on multi-session images made by genisoimage and xorriso
// (-C/-M, each session appended): the table of sessions, and
// --session-number choosing the session every command reads.
#include <gtest/gtest.h>

#include "tool/multisession.h"

namespace {

using namespace tooltest;

std::string table(const MultiSession &m)
{
    // The size of a session is where its volume space ends less its start;
    // the next session starts at that end (the image holds nothing between).
    std::vector<std::vector<std::string>> rows = {{"Session", "Start", "Size", "Volume identifier"}};
    const uint32_t end = sectorsOf(m.image);
    for (size_t i = 0; i < m.starts.size(); ++i) {
        const uint32_t next = i + 1 < m.starts.size() ? m.starts[i + 1] : end;
        rows.push_back({std::to_string(i + 1), std::to_string(m.starts[i]), std::to_string(next - m.starts[i]),
                        "S" + std::to_string(i + 1)});
    }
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

class Sessions : public ::testing::TestWithParam<std::tuple<std::string, int>> {
protected:
    ScratchDir scratch{"sessions"};
};

TEST_P(Sessions, AreListedWithStartSizeAndVolumeAndEachCanBeChosenByNumber)
{
    const auto &[maker, count] = GetParam();
    const MultiSession m = makeSessions(scratch.path(), maker, count);
    const ToolResult listed = runTool(scratch, {"sessions", m.image.string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, table(m));

    for (int k = 1; k <= count; ++k) {
        const ToolResult byNumber = runTool(scratch, {"--session-number", std::to_string(k), "cat", m.image.string(),
                                                      "/FILE" + std::to_string(k) + ".TXT"});
        EXPECT_EQ(byNumber.status, 0) << byNumber.err;
        EXPECT_EQ(byNumber.out, "session " + std::to_string(k) + "\n");
        const ToolResult ls = runTool(scratch, {"--session-number", std::to_string(k), "ls", m.image.string()});
        const ToolResult byAddress =
            runTool(scratch, {"--session", std::to_string(m.starts[size_t(k - 1)]), "ls", m.image.string()});
        EXPECT_EQ(ls.out, byAddress.out) << "session " << k;
        EXPECT_EQ(ls.out.find("FILE" + std::to_string(k + 1)), std::string::npos) << "a later session's file";
    }
}

INSTANTIATE_TEST_SUITE_P(Makers, Sessions,
                         ::testing::Values(std::make_tuple("genisoimage", 2), std::make_tuple("genisoimage", 3),
                                           std::make_tuple("xorriso", 2), std::make_tuple("xorriso", 3)),
                         [](const auto &info) {
                             return std::get<0>(info.param) + std::to_string(std::get<1>(info.param));
                         });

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
