// Rock Ridge images made by xorriso and genisoimage, read through the fake
// drive and the extension (discfs_cdfs_susp, discfs_cdfs_dread_rr,
// discfs_cdfs_dopen_entry) and compared with the tree they were made from:
// names of any length and case, file types and modes, link targets, sizes,
// modification times, and a tree deeper than ISO 9660 allows, which the
// makers relocate and the entries' CL, PL and RE put back in place.
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <discfs/cdfs.h>
#include <discfs/rockridge.h>

#include "host_fixture.h"
#include "interop/source_tree.h"

namespace {

using namespace interop;

// What a Rock Ridge walk sees of one path, and what lstat says of the source.
struct Node {
    unsigned long mode = 0;
    unsigned long long size = 0;
    std::string link;
    long long mtime = 0;
    bool operator==(const Node &o) const
    {
        return mode == o.mode && size == o.size && link == o.link && mtime == o.mtime;
    }
};

std::ostream &operator<<(std::ostream &os, const Node &n)
{
    return os << "mode " << std::oct << n.mode << std::dec << " size " << n.size << " link '" << n.link
              << "' mtime " << n.mtime;
}

// Long names (one beyond what a directory record can hold, so NM goes on in
// a continuation area), mixed case, symbolic links of every component kind
// (absolute, relative, ".", "..", a target longer than one SL entry), modes
// of every class, and a path of 12 directories.
void writeRockRidgeTree(const fs::path &root, int linkComponents)
{
    writeFile(root / "ReadMe.TXT", {'r', 'r', '\n'});
    writeFile(root / std::string(200, 'n').append(".long"), patternBytes(3000, 1));
    writeFile(root / "Mixed Case" / "lower.c", patternBytes(10, 2));
    writeFile(root / "exec.sh", {'#', '!', '\n'});
    ::chmod((root / "exec.sh").c_str(), 0755);
    writeFile(root / "private", patternBytes(5, 3));
    ::chmod((root / "private").c_str(), 0600);
    writeFile(root / "odd", patternBytes(7, 4));
    ::chmod((root / "odd").c_str(), 0741);
    fs::path deep = root;
    for (int i = 1; i <= 12; ++i)
        deep /= "level" + std::to_string(i);
    writeFile(deep / "leaf.txt", patternBytes(77, 5));
    writeFile(root / "level1" / "level2" / "side.txt", patternBytes(9, 6));
    fs::create_symlink("/usr/share/doc", root / "absolute");
    fs::create_symlink("../level1/./level2", root / "Mixed Case" / "relative");
    fs::create_symlink(".", root / "dot");
    fs::create_symlink("..", root / "dotdot");
    fs::create_symlink("nowhere/target", root / "dangling");
    std::string longTarget;
    for (int i = 0; i < linkComponents; ++i)
        longTarget += "component" + std::to_string(i) + "-" + std::string(20, char('a' + i)) + "/";
    longTarget += "end";
    fs::create_symlink(longTarget, root / "longlink");
    ::mkfifo((root / "fifo").c_str(), 0640);
}

class RockRidgeInterop : public HostFixture {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("rr");
        // A 390-byte link target, more than one SL entry holds, for xorriso;
        // genisoimage records the length of an SL entry above 255 bytes
        // modulo 256 (and loops on much longer targets), so its images get
        // a target of 196 bytes, still in a continuation area.
        writeRockRidgeTree(*scratch_ / "tree", 12);
        writeRockRidgeTree(*scratch_ / "tree-short-link", 6);
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    void TearDown() override
    {
        cdfs_umount();
        EXPECT_EQ(heap.liveBlocks(), 0u) << "host blocks left after unmount";
        HostFixture::TearDown();
    }

    void mountImage(std::vector<std::string> maker, const std::string &tree, const std::string &name)
    {
        tree_ = tree;
        const fs::path image = *scratch_ / name;
        maker.insert(maker.end(), {"-quiet", "-o", image.string(), (*scratch_ / tree).string()});
        make(maker, *scratch_ / (name + ".log"));
        ASSERT_FALSE(HasFatalFailure());
        drive.setImage(readFile(image));
        ASSERT_EQ(cdfs_mount(&table), 0u);
    }

    // The source tree as lstat sees it, by path relative to its root.
    std::map<std::string, Node> sourceNodes() const
    {
        std::map<std::string, Node> nodes;
        const fs::path root = *scratch_ / tree_;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            struct stat st;
            EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
            Node n;
            n.mode = st.st_mode;
            n.size = S_ISREG(st.st_mode) ? (unsigned long long)st.st_size : 0;
            n.mtime = st.st_mtime;
            if (S_ISLNK(st.st_mode))
                n.link = fs::read_symlink(it->path()).string();
            nodes[it->path().lexically_relative(root).string()] = n;
        }
        return nodes;
    }

    // Walks the tree from `dir` (its path `prefix`): every entry by its Rock
    // Ridge name, relocated directories opened at their CL, the relocated
    // originals (RE) and the relocation directory passed over as a reader
    // hides them. `ancestors`: the locations of the directories above, which
    // a relocation must not lead back to.
    void walk(tagCDFS_DIR *dir, const std::string &prefix, std::vector<unsigned long> ancestors,
              std::map<std::string, Node> *out, unsigned long *originals)
    {
        *originals = 0;
        ancestors.push_back(dir->pExtents[0].dwLocation);
        for (;;) {
            tagCDFS_DIR_ENTRY_INFO info;
            tagDISCFS_CDFS_ENTRY entry;
            tagDISCFS_CDFS_RR rr;
            const unsigned long status = discfs_cdfs_dread_rr(dir, &info, &entry, &susp_, &rr);
            if (status == DFS_NO_MORE_ENTRIES)
                break;
            ASSERT_EQ(status, 0u) << prefix;
            ASSERT_TRUE(rr.dwFields & DISCFS_RR_PX) << prefix << " entry " << entry.dwIndex;
            const std::string isoName(reinterpret_cast<const char *>(info.abName), info.dwNameLen);
            if (isoName == "." || isoName == "..")
                continue;
            ASSERT_TRUE(rr.dwFields & DISCFS_RR_NM);
            const std::string name(reinterpret_cast<const char *>(rr.abName), rr.dwNameLen);
            if (rr.dwFields & DISCFS_RR_RE) {
                ++*originals; // shown where its CL placeholder stands
                continue;
            }
            const std::string path = prefix.empty() ? name : prefix + "/" + name;
            Node n;
            n.mode = rr.dwMode;
            n.mtime = rr.aTimes[DISCFS_RR_TIME_MODIFY].llSeconds;
            EXPECT_TRUE(rr.aTimes[DISCFS_RR_TIME_MODIFY].bRecorded) << path;
            if (S_ISREG(rr.dwMode))
                n.size = entry.qwSize;
            if (rr.dwFields & DISCFS_RR_SL)
                n.link.assign(reinterpret_cast<const char *>(rr.abLink), rr.dwLinkLen);
            EXPECT_EQ(S_ISLNK(rr.dwMode), (rr.dwFields & DISCFS_RR_SL) != 0) << path;
            if (!S_ISDIR(rr.dwMode)) {
                (*out)[path] = n;
                continue;
            }
            tagCDFS_DIR *sub = nullptr;
            ASSERT_EQ(discfs_cdfs_dopen_entry(dir, &entry, &susp_, &sub), 0u) << path;
            EXPECT_EQ((rr.dwFields & DISCFS_RR_CL) != 0, (info.bAttributes & 0x02) == 0) << path;
            if (rr.dwFields & DISCFS_RR_CL) {
                EXPECT_EQ(sub->pExtents[0].dwLocation, rr.dwChild) << path;
                ++relocated_;
            }
            for (unsigned long a : ancestors)
                ASSERT_NE(sub->pExtents[0].dwLocation, a) << path << " leads back to a directory above it";
            std::map<std::string, Node> below;
            unsigned long moved = 0;
            walk(sub, path, ancestors, &below, &moved);
            EXPECT_EQ(cdfs_dclose(sub), 0u);
            // The relocation directory: in the root, holding nothing but
            // relocated originals.
            if (prefix.empty() && below.empty() && moved) {
                hiddenName_ = name;
                continue;
            }
            (*out)[path] = n;
            out->insert(below.begin(), below.end());
        }
    }

    // Mounts the image, walks its Rock Ridge tree and compares it with the
    // source: `modes` false for -r, which records modes of its own.
    void expectSameTree(bool modes, bool relocates)
    {
        ASSERT_EQ(discfs_cdfs_susp(0, &susp_), 0u);
        ASSERT_TRUE(susp_.bPresent && susp_.bRockRidge);
        tagCDFS_DIR *root = nullptr;
        ASSERT_EQ(cdfs_dopen("/CDROM", &root), 0u);
        std::map<std::string, Node> seen;
        unsigned long moved = 0;
        walk(root, "", {}, &seen, &moved);
        EXPECT_EQ(cdfs_dclose(root), 0u);
        if (relocates) {
            EXPECT_GT(relocated_, 0u) << "the 12-level path was not relocated";
        }
        std::map<std::string, Node> want = sourceNodes();
        if (!modes) {
            for (auto &[path, n] : seen)
                n.mode &= ~07777ul;
            for (auto &[path, n] : want)
                n.mode &= ~07777ul;
        }
        for (const auto &[path, n] : want) {
            auto it = seen.find(path);
            if (it == seen.end()) {
                ADD_FAILURE() << path << " missing";
                continue;
            }
            EXPECT_EQ(it->second, n) << path;
        }
        for (const auto &[path, n] : seen)
            EXPECT_TRUE(want.count(path)) << path << " not in the source";
    }

    static ScratchDir *scratch_;
    tagDISCFS_CDFS_SUSP susp_;
    unsigned long relocated_ = 0;
    std::string tree_;
    std::string hiddenName_;
};

ScratchDir *RockRidgeInterop::scratch_ = nullptr;

TEST_F(RockRidgeInterop, XorrisoRockRidgeTreeMatchesTheSourceInNamesModesLinksAndTimes)
{
    mountImage({"xorriso", "-as", "mkisofs", "-R"}, "tree", "xorriso-R.iso");
    ASSERT_FALSE(HasFatalFailure());
    expectSameTree(true, false);
}

TEST_F(RockRidgeInterop, GenisoimageRockRidgeTreeMatchesTheSourceInNamesModesLinksAndTimes)
{
    mountImage({"genisoimage", "-R"}, "tree-short-link", "genisoimage-R.iso");
    ASSERT_FALSE(HasFatalFailure());
    expectSameTree(true, true);
    EXPECT_EQ(susp_.bRrVersion, 1u) << "genisoimage names RRIP_1991A in its ER";
    EXPECT_EQ(hiddenName_, "rr_moved");
}

TEST_F(RockRidgeInterop, GenisoimageNormalisedRockRidgeKeepsNamesLinksAndTypes)
{
    mountImage({"genisoimage", "-r"}, "tree-short-link", "genisoimage-r.iso");
    ASSERT_FALSE(HasFatalFailure());
    expectSameTree(false, true);
}

} // namespace
