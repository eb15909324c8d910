// Makes a UDF image of a directory tree for the benchmark workloads W3 (UDF
// 2.50, file entries and directories in a metadata partition) and W4 (UDF
// 2.01, one physical partition):
//
//   discfs_make_udf_workload [--revision R] SOURCE IMAGE      (R: 2.01 by default)
//
// From revision 2.50 on, the file entries and directories lie in a metadata
// partition (OSTA UDF 2.50 and later), sized to the tree. The project's test
// image builder composes the volume and file structures; the file data is not
// held in memory but copied from each source file straight into the blocks
// reserved for it. Data lies in the order of a sorted depth-first walk, each
// file contiguous, after all the entries and directories, as mastering tools
// lay a disc out. Only directories and regular files are recorded.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/udf_tree_builder.h"

namespace {

using udfb::Bytes;

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "discfs_make_udf_workload: %s\n", what.c_str());
    std::exit(1);
}

[[noreturn]] void dieErrno(const std::string &what, const std::string &path)
{
    die(what + " " + path + ": " + std::strerror(errno));
}

struct Node {
    std::string path; // in the source tree
    Bytes name;       // File Identifier as recorded
    bool dir = false;
    uint64_t size = 0;
    int64_t micros = 0; // modification time
    std::vector<Node> children;
    uint32_t entry = 0;          // file-partition block of the (Extended) File Entry
    uint32_t fidLength = 0, fids = 0; // directories: bytes and first block of their FIDs
    uint32_t data = 0;           // files: physical-partition block of the data
};

// The File Identifier of a UTF-8 name: OSTA CS0 with compression ID 8 when
// every character is below 256, else 16 (UCS-2).
Bytes recordedName(const std::string &utf8, const std::string &path)
{
    std::u16string text;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : -1;
        if (extra < 0 || i + size_t(extra) >= utf8.size())
            die("name not in UTF-8 of the 16-bit range: " + path);
        uint32_t u = extra ? c & (0x3F >> extra) : c;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + size_t(k)]);
            if ((next & 0xC0) != 0x80)
                die("name not in UTF-8: " + path);
            u = (u << 6) | (next & 0x3F);
        }
        text.push_back(char16_t(u));
        i += size_t(extra) + 1;
    }
    const bool narrow = std::all_of(text.begin(), text.end(), [](char16_t u) { return u < 256; });
    Bytes name = narrow ? udft::name8(std::string(text.begin(), text.end())) : udft::name16(text);
    if (name.size() > 255)
        die("name longer than a File Identifier holds: " + path);
    return name;
}

// ECMA-167 4/14.4: a File Identifier Descriptor is 38 bytes and the
// identifier, padded to 4 bytes.
uint32_t fidBytes(const Bytes &name) { return uint32_t(38 + name.size() + 3) / 4 * 4; }

Node scan(const std::string &path, const std::string &name)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        dieErrno("cannot stat", path);
    Node n;
    n.path = path;
    n.name = name.empty() ? Bytes() : recordedName(name, path);
    n.micros = int64_t(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    if (S_ISREG(st.st_mode)) {
        n.size = uint64_t(st.st_size);
        return n;
    }
    if (!S_ISDIR(st.st_mode))
        die("neither a directory nor a regular file: " + path);
    n.dir = true;
    DIR *d = ::opendir(path.c_str());
    if (!d)
        dieErrno("cannot open", path);
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    n.fidLength = fidBytes(Bytes()); // the parent FID
    for (const std::string &child : names) {
        n.children.push_back(scan(path + "/" + child, child));
        n.fidLength += fidBytes(n.children.back().name);
    }
    return n;
}

// What the volume needs: blocks of entries and directories, blocks of data.
struct Counts {
    uint64_t metadata = 0, data = 0, files = 0, dirs = 0, bytes = 0;
};

void count(const Node &n, uint32_t L, Counts &c)
{
    c.metadata += 1;
    if (!n.dir) {
        c.files += 1;
        c.bytes += n.size;
        c.data += (n.size + L - 1) / L;
        return;
    }
    c.dirs += 1;
    c.metadata += (n.fidLength + L - 1) / L;
    for (const Node &child : n.children)
        count(child, L, c);
}

// Entries and directories in depth-first order, each directory's entry then
// its FIDs; the root's entry goes at the builder's root block.
void placeEntries(Node &n, udft::TreeBuilder &t, bool root)
{
    n.entry = root ? 2 : t.reserve(1);
    if (!n.dir)
        return;
    n.fids = t.reserve((n.fidLength + t.L() - 1) / t.L());
    for (Node &child : n.children)
        placeEntries(child, t, false);
}

void placeData(Node &n, udft::TreeBuilder &t)
{
    if (n.dir) {
        for (Node &child : n.children)
            placeData(child, t);
        return;
    }
    const uint32_t blocks = uint32_t((n.size + t.L() - 1) / t.L());
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t block = t.base().allocatePhysicalBlock();
        if (i == 0)
            n.data = block;
    }
}

// The entries and FIDs, with the data's allocation descriptors: long_ads to
// the physical partition (reference 0) when the entries lie in the metadata
// partition, else short_ads; extents of at most 2^30 - L bytes (the largest
// multiple of L an allocation descriptor's 30-bit length holds).
void writeEntries(const Node &n, uint32_t parent, udft::TreeBuilder &t)
{
    udfb::EntryShape e;
    e.extended = t.base().options().extendedEntries; // the builder's choice: from 2.00 on
    e.time = n.micros;
    if (!n.dir) {
        const udft::Ad form = t.ref() == 0 ? udft::Ad::Short : udft::Ad::Long;
        e.adType = t.adTypeOf(form);
        e.informationLength = n.size;
        if (n.size)
            e.descriptors = t.extents(form, n.data, n.size, (1u << 30) - t.L(), 0);
        t.entry(e, n.entry);
        return;
    }
    std::vector<udft::Fid> list{udft::parentFid(parent)};
    for (const Node &child : n.children) {
        udft::Fid f;
        f.characteristics = child.dir ? 2 : 0;
        f.name = child.name;
        f.block = child.entry;
        list.push_back(f);
        if (child.dir)
            ++e.linkCount; // the child's parent FID
        writeEntries(child, n.entry, t);
    }
    t.write(n.fids, t.fids(list, n.fids));
    e.fileType = 4;
    e.adType = 0;
    e.informationLength = n.fidLength;
    e.descriptors = udfb::shortAd(n.fidLength, n.fids);
    t.entry(e, n.entry);
}

void copyData(const Node &n, int out, udfb::UdfBuilder &b, std::vector<char> &buffer)
{
    if (n.dir) {
        for (const Node &child : n.children)
            copyData(child, out, b, buffer);
        return;
    }
    if (n.size == 0)
        return;
    const int in = ::open(n.path.c_str(), O_RDONLY);
    if (in < 0)
        dieErrno("cannot open", n.path);
    // The partition is contiguous on the medium, so the file's blocks are too.
    const off_t at = off_t(b.physicalSector(n.data)) * b.sectorSize();
    uint64_t done = 0;
    while (done < n.size) {
        const ssize_t got = ::read(in, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), n.size - done)));
        if (got < 0)
            dieErrno("cannot read", n.path);
        if (got == 0)
            die("shorter than when the tree was read: " + n.path);
        if (::pwrite(out, buffer.data(), size_t(got), at + off_t(done)) != got)
            dieErrno("cannot write", "the image");
        done += uint64_t(got);
    }
    ::close(in);
}

uint16_t parseRevision(const std::string &text)
{
    // "2.50" -> 0x0250: the revision is BCD, one digit before the point, two after.
    if (text.size() != 4 || text[1] != '.' || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !std::isdigit(static_cast<unsigned char>(text[2])) || !std::isdigit(static_cast<unsigned char>(text[3])))
        die("--revision takes a UDF revision such as 2.01 or 2.50");
    const uint16_t r = uint16_t((text[0] - '0') << 8 | (text[2] - '0') << 4 | (text[3] - '0'));
    if (r < 0x0102 || r > 0x0260)
        die("--revision: UDF revisions run from 1.02 to 2.60");
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    uint16_t revision = 0x0201;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--revision" && i + 1 < argc)
            revision = parseRevision(argv[++i]);
        else if (!arg.empty() && arg[0] == '-')
            die("usage: discfs_make_udf_workload [--revision R] SOURCE IMAGE");
        else
            paths.push_back(arg);
    }
    if (paths.size() != 2)
        die("usage: discfs_make_udf_workload [--revision R] SOURCE IMAGE");
    const auto started = std::chrono::steady_clock::now();

    Node root = scan(paths[0], "");
    if (!root.dir)
        die("not a directory: " + paths[0]);
    udfb::UdfOptions o;
    o.revision = revision;
    o.kind = revision >= 0x0250 ? udfb::PartitionKind::Metadata : udfb::PartitionKind::Physical;
    const uint32_t L = o.sectorSize;
    Counts c;
    c.metadata = 2; // the file set descriptor and its terminator; the root entry follows
    count(root, L, c);
    uint64_t physical = c.metadata + c.data;
    if (o.kind == udfb::PartitionKind::Metadata) {
        // Whole allocation units of 32 blocks (the builder's metadata partition map).
        o.metadataBlocks = uint32_t((c.metadata + 31) / 32 * 32);
        physical = 2 + o.metadataBlocks + c.data; // the metadata file's and its mirror's entries first
    }
    const uint64_t sectors = o.partitionStart + physical + 1; // the last sector holds an anchor
    if (sectors > UINT32_MAX)
        die("the tree is too large for a volume of 2^32 blocks");
    o.sectors = uint32_t(sectors);

    udft::TreeBuilder t(o);
    placeEntries(root, t, true);
    placeData(root, t);
    if (t.base().allocatePhysicalBlock() != physical)
        die("the blocks placed are not the blocks counted");
    writeEntries(root, root.entry, t);
    t.root(root.entry);

    const int out = ::open(paths[1].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (out < 0)
        dieErrno("cannot create", paths[1]);
    if (!t.base().writeTo(out))
        dieErrno("cannot write", paths[1]);
    std::vector<char> buffer(1 << 20);
    copyData(root, out, t.base(), buffer);
    if (::close(out) != 0)
        dieErrno("cannot write", paths[1]);

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: UDF %x.%02x, %s partition, %llu files (%llu bytes), %llu directories, "
                "%llu metadata blocks, %llu sectors, %.1f s\n",
                paths[1].c_str(), revision >> 8, revision & 0xFF,
                o.kind == udfb::PartitionKind::Metadata ? "metadata" : "physical",
                (unsigned long long)c.files, (unsigned long long)c.bytes, (unsigned long long)c.dirs,
                (unsigned long long)c.metadata, (unsigned long long)o.sectors, seconds);
    return 0;
}
