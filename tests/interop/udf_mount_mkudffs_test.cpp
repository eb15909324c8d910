// Images formatted by mkudffs (udftools), an independent UDF formatter, for
// every revision, media type and block size it makes, mount through the fake
// drive with the set-up their partition maps ask for.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <discfs/udfs.h>

#include "host_fixture.h"

namespace {

struct MkudffsCase {
    const char *media;
    const char *revision;
    uint32_t blockSize;
    bool vat;      // a VAT is loaded
    bool sparing;  // a sparing table is loaded
    bool metadata; // a metadata partition is loaded
    unsigned long status; // of Init
};

std::string caseName(const MkudffsCase &c)
{
    std::string r = c.revision;
    r.erase(r.find('.'), 1);
    return std::string(c.media) + "_" + r + "_" + std::to_string(c.blockSize);
}

bool haveMkudffs() { return std::system("command -v mkudffs >/dev/null 2>&1") == 0; }

std::vector<uint8_t> makeImage(const MkudffsCase &c)
{
    char dir[] = "/tmp/discfs-mkudffs-XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string file = std::string(dir) + "/image.udf";
    const std::string cmd = std::string("mkudffs --media-type=") + c.media + " --udfrev=" + c.revision +
                            " -b " + std::to_string(c.blockSize) + " --new-file " + file +
                            " 3000 >/dev/null 2>&1";
    std::vector<uint8_t> bytes;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        bytes.resize(size_t(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::remove(file.c_str());
    rmdir(dir);
    return bytes;
}

class MkudffsMount : public HostFixture, public ::testing::WithParamInterface<MkudffsCase> {};

TEST_P(MkudffsMount, MountsWithTheExpectedSetUp)
{
    const MkudffsCase &c = GetParam();
    if (!haveMkudffs())
        GTEST_SKIP() << "mkudffs (udftools) is not installed";
    std::vector<uint8_t> image = makeImage(c);
    ASSERT_FALSE(image.empty()) << "mkudffs refused " << caseName(c);
    drive.sectorSize = c.blockSize;
    drive.setImage(std::move(image));
    {
        CUdfsHelper helper(&table);
        CUdfsVol vol(&helper);
        ASSERT_EQ(vol.Init(), c.status);
        if (c.status != 0)
            return;
        EXPECT_EQ(vol.Initialized(), 1u);
        EXPECT_EQ(vol.m_dwBlockSize, c.blockSize);
        EXPECT_EQ(vol.m_pVAT != nullptr, c.vat);
        EXPECT_EQ(vol.m_pSparingTable != nullptr, c.sparing);
        EXPECT_EQ(vol.m_pMetaADs != nullptr, c.metadata);
        EXPECT_GE(vol.m_dwFileSetDescN, 1u);
        EXPECT_EQ(vol.m_dwCharSetMask, 3u);
        EXPECT_EQ(vol.Uninit(), 0u);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

std::vector<MkudffsCase> allCases()
{
    struct Media {
        const char *name;
        std::vector<const char *> revisions;
        bool vat, sparing;
    };
    const Media media[] = {
        {"hd", {"1.02", "1.50", "2.00", "2.01"}, false, false},
        {"dvdram", {"1.02", "1.50", "2.00", "2.01"}, false, false},
        {"cdr", {"1.50", "2.00", "2.01", "2.50", "2.60"}, true, false},
        {"cdrw", {"1.50", "2.00", "2.01"}, false, true},
        {"dvdrw", {"1.50", "2.00", "2.01"}, false, true},
        {"bdr", {"2.50", "2.60"}, true, false},
    };
    std::vector<MkudffsCase> cases;
    for (const Media &m : media)
        for (const char *r : m.revisions)
            for (uint32_t b : {512u, 2048u, 4096u}) {
                // UDF 1.50 names VAT and sparable partitions too. Its
                // sparing table is read as 2.00's; its VAT is not set up, so
                // a 1.50 VAT volume keeps its file set in the virtual
                // partition, which is not served (18).
                const bool v2 = r[0] == '2';
                const unsigned long status = m.vat && !v2 ? 18 : 0;
                cases.push_back({m.name, r, b, m.vat && v2, m.sparing, false, status});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Mkudffs, MkudffsMount, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<MkudffsCase> &i) { return caseName(i.param); });

} // namespace
