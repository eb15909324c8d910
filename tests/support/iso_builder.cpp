// The ISO 9660 / Joliet image builder (see iso_builder.h). Field offsets are
// ECMA-119's byte positions (BP) minus one, written out here on purpose.
#include "iso_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "fake_drive.h"

namespace isob {

// Turns a tree of nodes into the bytes of a disc image, along with maps of where each directory,
// record and file landed. IsoBuilder::build works in passes: it lists directories breadth first,
// measures them, reserves blocks with one running counter, and only then writes, since records and
// descriptors hold addresses that must be known by that time. Addresses are absolute from the
// start of the disc, and IsoImage::at converts them to offsets in the built bytes. The put
// functions fix the byte order of each field. The functions at the end make boot catalog entries,
// place them in a finished image, and wrap compressed blocks for zisofs.
void put721(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put722(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
// Stores the value twice, low byte first and then high byte first: 0x1234 becomes 34 12 12 34.
void put723(uint8_t *p, uint16_t v)
{
    put721(p, v);
    put722(p + 2, v);
}
void put731(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void put732(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * (3 - i)));
}
// Takes 8 bytes, one copy in each byte order: 2048 becomes 00 08 00 00 00 00 08 00.
void put733(uint8_t *p, uint32_t v)
{
    put731(p, v);
    put732(p + 4, v);
}

// High byte first, as Joliet stores names: 'A' becomes 00 41. A surrogate pair passes through as
// two units.
std::vector<uint8_t> ucs2(const std::u16string &s)
{
    std::vector<uint8_t> v;
    for (char16_t c : s) {
        v.push_back(uint8_t(c >> 8));
        v.push_back(uint8_t(c));
    }
    return v;
}
std::vector<uint8_t> ucs2(const std::string &ascii) { return ucs2(std::u16string(ascii.begin(), ascii.end())); }
std::vector<uint8_t> bytesOf(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// 251 is prime, so the pattern repeats only after 251 bytes and does not line up with block sizes
// that are powers of two. Data read from the wrong block therefore differs.
std::vector<uint8_t> patternBytes(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((i * 13 + seed) % 251);
    return v;
}

std::vector<uint8_t> DirRecord::bytes() const
{
    std::vector<uint8_t> r(size(), 0);
    // The length field is a single byte, so the identifier and system use together must keep the
    // record within 255 bytes.
    r[0] = uint8_t(r.size());           // BP 1 length of directory record
    r[1] = xarLength;                   // BP 2 extended attribute record length
    put733(&r[2], location);            // BP 3-10 location of extent
    put733(&r[10], dataLength);         // BP 11-18 data length
    std::memcpy(&r[18], recorded.data(), 7); // BP 19-25 recording date and time
    r[25] = flags;                      // BP 26 file flags
    r[26] = unitSize;                   // BP 27 file unit size
    r[27] = gap;                        // BP 28 interleave gap size
    put723(&r[28], volumeSequence);     // BP 29-32 volume sequence number
    r[32] = uint8_t(id.size());         // BP 33 length of file identifier
    std::memcpy(&r[33], id.data(), id.size()); // BP 34 on
    // Placed back from the end of the record, so any padding that size() counts between the
    // identifier and this area stays zero.
    if (!systemUse.empty())
        std::memcpy(&r[r.size() - systemUse.size()], systemUse.data(), systemUse.size());
    return r;
}

// Both types have the same records and length and differ only in the byte order of location and
// parent, which lets build measure one and reserve room for two.
std::vector<uint8_t> pathTable(const std::vector<PathRecord> &records, bool typeM)
{
    std::vector<uint8_t> t;
    for (const PathRecord &p : records) {
        std::vector<uint8_t> r(p.size(), 0);
        r[0] = uint8_t(p.id.size()); // BP 1 length of directory identifier
        r[1] = p.xarLength;          // BP 2
        if (typeM) {
            put732(&r[2], p.location); // BP 3-6
            put722(&r[6], p.parent);   // BP 7-8
        } else {
            put731(&r[2], p.location);
            put721(&r[6], p.parent);
        }
        std::memcpy(&r[8], p.id.data(), p.id.size());
        t.insert(t.end(), r.begin(), r.end());
    }
    return t;
}

// Returns the stored copy, so changes made through the reference reach the tree. Records are later
// written in the order children were added; nothing here sorts them, so the caller adds them in
// the order the disc should have.
Node &Node::addDir(const std::string &n)
{
    Node d;
    d.name = n;
    d.dir = true;
    children.push_back(d);
    return children.back();
}

Node &Node::addFile(const std::string &n, std::vector<uint8_t> bytes)
{
    Node f;
    f.name = n;
    f.data = std::move(bytes);
    children.push_back(f);
    return children.back();
}

Node &Node::addFile(const std::string &n, const std::string &text) { return addFile(n, bytesOf(text)); }

uint8_t *IsoImage::at(uint64_t absoluteByte)
{
    // Only the first byte is checked, so a caller that writes several must keep the whole run
    // inside the image. Asking for a byte before the session start throws as well.
    const uint64_t base = uint64_t(baseSector) * kSector;
    if (absoluteByte < base || absoluteByte - base >= bytes.size())
        throw std::out_of_range("byte outside the built image");
    return &bytes[size_t(absoluteByte - base)];
}

void IsoImage::load(fake::FakeDrive &drive) const
{
    // A base of 0 replaces the drive's whole image. A later session is set sector by sector
    // instead, leaving what the drive already holds in place; the drive's sector size must equal
    // kSector for the numbers to agree.
    if (baseSector == 0) {
        drive.setImage(bytes);
        return;
    }
    for (size_t at = 0; at < bytes.size(); at += kSector) {
        std::vector<uint8_t> s(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + kSector));
        drive.setSector(uint32_t(baseSector + at / kSector), s);
    }
}

namespace {

// Points into the caller's tree, which must stay unchanged while build runs. Size and block start
// at 0 and are filled in by separate passes.
struct DirEntry {
    const Node *node;
    std::string path;
    size_t parent; // index in the breadth-first list
    uint32_t block = 0;
    uint32_t size = 0;
};

struct FilePlace {
    std::vector<uint32_t> locations; // per extent: the record's location (the XAR when present)
    uint32_t dataBlock = 0;
};

std::vector<DirEntry> breadthFirst(const Node &root)
{
    std::vector<DirEntry> dirs{{&root, "/", 0}};
    // The list grows while it is walked, hence indexes and not iterators. For a root holding A and
    // B, with C inside A, the order is /, A, B, C, and C has parent 1. The root is its own parent.
    for (size_t i = 0; i < dirs.size(); ++i)
        for (const Node &c : dirs[i].node->children)
            if (c.dir)
                dirs.push_back({&c, dirs[i].path + (dirs[i].path == "/" ? "" : "/") + c.name, i});
    return dirs;
}

std::vector<uint32_t> extentSizes(const Node &f)
{
    // Given extents are byte counts that cut data into consecutive pieces, so their sum must not
    // exceed its size. Without them there is one extent, even for an empty file, which thus still
    // gets a record.
    if (!f.extents.empty())
        return f.extents;
    return {uint32_t(f.data.size())};
}

// Rounds up: 2049 bytes in 2048-byte blocks need 2, and 0 bytes need none.
uint32_t blocksFor(uint64_t bytes, uint32_t B) { return uint32_t((bytes + B - 1) / B); }

std::vector<uint8_t> idOf(const Node &n, bool joliet)
{
    if (!joliet)
        return bytesOf(n.name);
    // Without a separate Joliet name the plain name is widened to two bytes a character.
    return n.joliet.empty() ? ucs2(n.name) : ucs2(n.joliet);
}

// The records of one directory, in order, before locations are known.
std::vector<DirRecord> recordsOf(const DirEntry &d, const std::vector<DirEntry> &dirs,
                                 const std::map<const Node *, size_t> &dirIndex,
                                 const std::map<const Node *, FilePlace> &files, bool joliet)
{
    std::vector<DirRecord> out;
    DirRecord self;
    self.id = {0x00};
    self.flags = 0x02;
    self.location = d.block;
    self.dataLength = d.size;
    self.recorded = d.node->recorded;
    // Copied before self gets its system use, so the two records share flags and date but not that
    // area. For the root, d.parent is 0, so its parent record points back at the root.
    DirRecord parent = self;
    self.systemUse = d.node->systemUse;
    parent.systemUse = d.node->parentSystemUse;
    parent.id = {0x01};
    parent.location = dirs[d.parent].block;
    parent.dataLength = dirs[d.parent].size;
    out.push_back(self);
    out.push_back(parent);
    for (const Node &c : d.node->children) {
        if (c.dir) {
            const DirEntry &cd = dirs[dirIndex.at(&c)];
            DirRecord r;
            r.id = idOf(c, joliet);
            r.flags = uint8_t(0x02 | c.flags);
            r.location = cd.block;
            r.dataLength = cd.size;
            r.recorded = c.recorded;
            r.systemUse = c.systemUse;
            out.push_back(r);
            continue;
        }
        const std::vector<uint32_t> sizes = extentSizes(c);
        // While sizes are being measured the map is empty and the location is written as 0; the
        // field has a fixed width, so the record length is already final.
        const FilePlace *place = files.count(&c) ? &files.at(&c) : nullptr;
        for (size_t k = 0; k < sizes.size(); ++k) {
            DirRecord r;
            r.id = idOf(c, joliet);
            // 0x80 says another extent of the same file follows, so it is on all but the last:
            // three extents get it on the first two.
            r.flags = uint8_t(c.flags | (k + 1 < sizes.size() ? 0x80 : 0));
            r.location = place ? place->locations[k] : 0;
            r.dataLength = sizes[k];
            r.unitSize = c.unitSize;
            r.gap = c.gap;
            r.xarLength = (k == 0 && c.xar) ? c.xar->blocks : 0;
            r.recorded = c.recorded;
            r.systemUse = c.systemUse;
            out.push_back(r);
        }
    }
    return out;
}

// Bytes of a directory: records packed into blocks, a record that does not fit
// in the rest of a block starting the next one (6.8.1.1); offsets of each record.
std::vector<uint8_t> packDirectory(const std::vector<DirRecord> &records, uint32_t B, std::vector<size_t> *offsets)
{
    std::vector<uint8_t> out;
    for (const DirRecord &r : records) {
        // With 512-byte blocks and 500 bytes used, a 34-byte record would cross the edge, so 12
        // zeros are added and it starts at 512.
        const size_t used = out.size() % B;
        if (used + r.size() > B)
            out.resize(out.size() + (B - used), 0);
        if (offsets)
            offsets->push_back(out.size());
        const std::vector<uint8_t> b = r.bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    // Filled up to whole blocks, so dividing a directory's size by B is exact when its room is
    // reserved.
    out.resize(blocksFor(out.size(), B) * size_t(B), 0);
    return out;
}

void writeVolumeDescriptor(uint8_t *d, uint8_t type)
{
    d[0] = type;                   // BP 1 volume descriptor type
    std::memcpy(d + 1, "CD001", 5); // BP 2-6 standard identifier
    d[6] = 1;                      // BP 7 volume descriptor version
}

} // namespace

IsoImage IsoBuilder::build() const
{
    const uint32_t B = blockSize;
    if (B != 512 && B != 1024 && B != 2048)
        throw std::invalid_argument("block size");
    // Descriptors are placed by sector, but the rest by logical block; this converts: 4 blocks a
    // sector for 512-byte blocks and 2048-byte sectors.
    const uint32_t perSector = kSector / B;
    IsoImage img;
    img.baseSector = sessionStart;
    img.blockSize = B;

    const uint32_t firstDescriptor = sessionStart + 16;
    for (size_t i = 0; i < descriptors.size(); ++i)
        img.descriptorSectors.push_back(firstDescriptor + uint32_t(i));
    // Counted from the start of the disc, not of the session. With sessionStart 0, three
    // descriptors, 512-byte blocks and 2048-byte sectors, the first free block is (16 + 3) * 4 =
    // 76.
    uint32_t next = (firstDescriptor + uint32_t(descriptors.size())) * perSector; // next free logical block
    // Reserves a run and returns its first block. Asking for 0 blocks returns the next free one
    // without moving on, which empty files and extents without an attribute record rely on.
    auto take = [&](uint32_t blocks) {
        const uint32_t at = next;
        next += blocks;
        return at;
    };

    std::vector<DirEntry> dirs = breadthFirst(root);
    // The same nodes in the same order, so dirIndex serves both lists. Only sizes and blocks
    // differ, because Joliet names have other lengths.
    std::vector<DirEntry> jdirs = dirs;
    std::map<const Node *, size_t> dirIndex;
    for (size_t i = 0; i < dirs.size(); ++i)
        dirIndex[dirs[i].node] = i;
    const bool joliet = [&] {
        for (Descriptor d : descriptors)
            if (d == Descriptor::Joliet)
                return true;
        return false;
    }();

    // Path tables: records in breadth-first order, which 6.9.1 requires.
    auto tableFor = [&](const std::vector<DirEntry> &list, bool j) {
        std::vector<PathRecord> recs;
        for (size_t i = 0; i < list.size(); ++i) {
            PathRecord p;
            // The root's identifier is one zero byte, whatever its node is called.
            p.id = i == 0 ? std::vector<uint8_t>{0x00} : idOf(*list[i].node, j);
            p.location = list[i].block;
            // Parents are numbered from 1 in table order, so index 0 becomes 1, and the root names
            // itself.
            p.parent = uint16_t(list[i].parent + 1);
            recs.push_back(p);
        }
        return recs;
    };
    // Sizes first (independent of locations), then locations.
    const std::map<const Node *, FilePlace> noFiles;
    // Records of one list must be measured with that list's names, and before any take: the blocks
    // after a directory depend on how long it is.
    for (DirEntry &d : dirs)
        d.size = uint32_t(packDirectory(recordsOf(d, dirs, dirIndex, noFiles, false), B, nullptr).size());
    for (DirEntry &d : jdirs)
        d.size = uint32_t(packDirectory(recordsOf(d, jdirs, dirIndex, noFiles, true), B, nullptr).size());
    const uint32_t ptSize = uint32_t(pathTable(tableFor(dirs, false), false).size());
    const uint32_t jptSize = uint32_t(pathTable(tableFor(jdirs, true), false).size());
    img.pathTableSize = ptSize;
    img.pathTableBlock = take(blocksFor(ptSize, B));
    const uint32_t pathTableM = take(blocksFor(ptSize, B));
    uint32_t jPathTableM = 0;
    if (joliet) {
        img.jolietPathTableSize = jptSize;
        img.jolietPathTableBlock = take(blocksFor(jptSize, B));
        jPathTableM = take(blocksFor(jptSize, B));
    }
    for (DirEntry &d : dirs)
        d.block = take(d.size / B);
    if (joliet)
        for (DirEntry &d : jdirs)
            d.block = take(d.size / B);

    // File data, with extended attribute records and interleaving.
    std::map<const Node *, FilePlace> files;
    struct Pending {
        uint32_t block;
        const Node *node;
        size_t from, n;
    };
    std::vector<Pending> data;
    std::vector<std::pair<uint32_t, Xar>> xars;
    for (const DirEntry &d : dirs)
        for (const Node &c : d.node->children) {
            if (c.dir)
                continue;
            FilePlace place;
            size_t from = 0;
            const std::vector<uint32_t> sizes = extentSizes(c);
            for (size_t k = 0; k < sizes.size(); ++k) {
                const uint32_t xarBlocks = (k == 0 && c.xar) ? c.xar->blocks : 0;
                const uint32_t loc = take(xarBlocks);
                if (xarBlocks)
                    xars.push_back({loc, *c.xar});
                // The record points at the attribute record when there is one. With it in block 50
                // and a length of 1, the data starts at 51 if the file is not interleaved.
                place.locations.push_back(loc);
                if (c.unitSize) {
                    // Units of unitSize blocks, each followed by a gap; after an
                    // XAR (one file unit) a gap comes first.
                    if (xarBlocks)
                        take(c.gap);
                    size_t left = sizes[k];
                    bool firstUnit = true;
                    while (left) {
                        if (!firstUnit)
                            take(c.gap);
                        firstUnit = false;
                        // For 10000 bytes, 2048-byte blocks, units of 2 and a gap of 1, the units
                        // start at blocks b, b + 3 and b + 6 with 4096, 4096 and 1808 bytes. The
                        // last takes one block and no gap follows it.
                        const size_t n = std::min<size_t>(left, size_t(c.unitSize) * B);
                        const uint32_t at = take(left > n ? c.unitSize : blocksFor(n, B));
                        // Only the first unit sets this. 0 can mean unset because the descriptors
                        // come before any file data.
                        if (k == 0 && place.dataBlock == 0)
                            place.dataBlock = at;
                        data.push_back({at, &c, from, n});
                        from += n;
                        left -= n;
                    }
                } else {
                    const uint32_t at = take(blocksFor(sizes[k], B));
                    if (k == 0)
                        place.dataBlock = at;
                    // from is not reset between extents, so the second one continues in data where
                    // the first stopped.
                    data.push_back({at, &c, from, sizes[k]});
                    from += sizes[k];
                }
            }
            // Holds where the contents begin, past any attribute record, so it can differ from the
            // location in the directory record.
            img.fileBlock[d.path + (d.path == "/" ? "" : "/") + c.name] = place.dataBlock;
            files[&c] = place;
        }
    take(trailingBlocks);
    for (const auto &[lb, bytes] : rawBlocks) {
        // Raw blocks must come in rising order without overlap, since each moves next to its end.
        // The blocks skipped before one stay zero and count towards the volume size.
        if (lb < next)
            throw std::invalid_argument("raw block " + std::to_string(lb) + " inside the laid-out image");
        next = lb + blocksFor(bytes.size(), B);
    }

    const uint64_t base = uint64_t(sessionStart) * kSector;
    uint64_t end = uint64_t(next) * B;
    // Rounds up to a whole sector, as small logical blocks can end inside one. The base is then
    // taken off because the image holds only this session.
    end = (end + kSector - 1) / kSector * kSector;
    img.bytes.assign(size_t(end - base), 0);
    auto put = [&](uint64_t abs, const std::vector<uint8_t> &b) {
        // An empty file at the very end has an address just past the image, which at would refuse,
        // so nothing is looked up for it.
        if (!b.empty())
            std::memcpy(img.at(abs), b.data(), b.size());
    };

    // Path tables.
    {
        // Built again now that directories have their blocks; the length is the same as when the
        // room was reserved.
        std::vector<PathRecord> l = tableFor(dirs, false);
        put(uint64_t(img.pathTableBlock) * B, pathTable(l, false));
        put(uint64_t(pathTableM) * B, pathTable(l, true));
        if (joliet) {
            std::vector<PathRecord> j = tableFor(jdirs, true);
            put(uint64_t(img.jolietPathTableBlock) * B, pathTable(j, false));
            put(uint64_t(jPathTableM) * B, pathTable(j, true));
        }
    }
    // Directories.
    auto writeDirs = [&](const std::vector<DirEntry> &list, bool j) {
        for (const DirEntry &d : list) {
            std::vector<size_t> offsets;
            // The same packing as in the sizing pass, but with real locations. Since lengths have
            // not changed, the result fits the reserved blocks exactly.
            const std::vector<DirRecord> recs = recordsOf(d, list, dirIndex, files, j);
            put(uint64_t(d.block) * B, packDirectory(recs, B, &offsets));
            const std::string key = (j ? "J" : "") + d.path;
            img.dirBlock[key] = d.block;
            img.dirSize[key] = d.size;
            // Records 0 and 1 are the directory itself and its parent. A file with three extents
            // takes three records, so the index moves by that many and the map keeps the first
            // one.
            size_t r = 2;
            for (const Node &c : d.node->children) {
                const std::string path = key + (d.path == "/" ? "" : "/") + c.name;
                img.record[path] = uint64_t(d.block) * B + offsets[r];
                r += c.dir ? 1 : extentSizes(c).size();
            }
        }
    };
    writeDirs(dirs, false);
    if (joliet)
        writeDirs(jdirs, true);
    // Files and extended attribute records.
    for (const Pending &p : data)
        put(uint64_t(p.block) * B, std::vector<uint8_t>(p.node->data.begin() + long(p.from),
                                                         p.node->data.begin() + long(p.from + p.n)));
    for (const auto &[lb, bytes] : rawBlocks)
        put(uint64_t(lb) * B, bytes);
    for (const auto &x : xars) {
        // Only the first block of an attribute record is filled; further reserved blocks remain
        // zero.
        std::vector<uint8_t> r(B, 0);
        put723(&r[0], x.second.owner); // BP 1-4 owner identification
        put723(&r[4], x.second.group); // BP 5-8 group identification
        put721(&r[8], x.second.permissions); // BP 9-10 permissions
        r[180] = 1;                    // BP 181 extended attribute record version
        put(uint64_t(x.first) * B, r);
    }

    // Volume descriptors.
    auto rootRecord = [&](const std::vector<DirEntry> &list) {
        DirRecord r;
        r.id = {0x00};
        r.flags = 0x02;
        r.location = list[0].block;
        r.dataLength = list[0].size;
        return r.bytes();
    };
    for (size_t i = 0; i < descriptors.size(); ++i) {
        uint8_t *d = img.descriptor(i);
        const Descriptor kind = descriptors[i];
        switch (kind) {
        case Descriptor::Boot:
            writeVolumeDescriptor(d, 0);
            std::memcpy(d + 7, "EL TORITO SPECIFICATION", 23); // BP 8-39 boot system identifier
            break;
        case Descriptor::Partition:
            writeVolumeDescriptor(d, 3);
            break;
        case Descriptor::Terminator:
            writeVolumeDescriptor(d, 255);
            break;
        case Descriptor::Primary:
        case Descriptor::Joliet:
        case Descriptor::PlainSupplementary: {
            // Only the Joliet kind gets escape sequences and the Joliet tree. A plain
            // supplementary descriptor has type 2 too, but points at the same tables and root as
            // the primary.
            const bool j = kind == Descriptor::Joliet;
            writeVolumeDescriptor(d, kind == Descriptor::Primary ? 1 : 2);
            std::memset(d + 8, ' ', 64);              // BP 9-72 system and volume identifiers
            std::memcpy(d + 40, "DISCFS_TEST", 11);
            // next is absolute, so for a later session this size includes the sectors before it.
            put733(d + 80, next);                    // BP 81-88 volume space size, in logical blocks
            if (j) {
                d[88] = 0x25;                        // BP 89-120 escape sequences
                d[89] = 0x2F;
                d[90] = jolietEscape;
            }
            put723(d + 120, 1);                      // BP 121-124 volume set size
            put723(d + 124, 1);                      // BP 125-128 volume sequence number
            put723(d + 128, B);                      // BP 129-132 logical block size
            put733(d + 132, j ? jptSize : ptSize);   // BP 133-140 path table size
            put731(d + 140, j ? img.jolietPathTableBlock : img.pathTableBlock); // BP 141-144
            put732(d + 148, j ? jPathTableM : pathTableM);                       // BP 149-152
            const std::vector<uint8_t> rr = rootRecord(j ? jdirs : dirs);
            std::memcpy(d + 156, rr.data(), rr.size()); // BP 157-190 root directory record
            d[881] = 1;                              // BP 882 file structure version
            break;
        }
        }
    }
    return img;
}

// ---- El Torito 1.0 and zisofs ----

CatalogEntry validationEntry(uint8_t platform, const std::string &id)
{
    CatalogEntry e{};
    e[0] = 0x01;     // header ID
    e[1] = platform; // platform ID
    // Cut at 24 bytes so that a long ID cannot run into the checksum at byte 28.
    std::memcpy(&e[4], id.data(), std::min<size_t>(id.size(), 24)); // bytes 4-27 ID string
    e[30] = 0x55;
    e[31] = 0xAA;
    // The checksum makes the sixteen little-endian words add up to 0 modulo 65536, and its own
    // bytes are still zero while summing. For platform 0 and ID "A" the sum is 0x0001 + 0x0041 +
    // 0xAA55 = 0xAA97, giving 0x5569.
    unsigned sum = 0;
    for (size_t i = 0; i < e.size(); i += 2)
        sum += unsigned(e[i] | e[i + 1] << 8);
    put721(&e[28], uint16_t(0x10000 - (sum & 0xFFFF))); // bytes 28-29 checksum
    return e;
}

CatalogEntry bootEntry(uint8_t indicator, uint8_t media, uint32_t rba, uint16_t sectorCount, uint16_t loadSegment,
                       uint8_t systemType)
{
    CatalogEntry e{};
    e[0] = indicator;
    e[1] = media;
    put721(&e[2], loadSegment); // bytes 2-3 load segment
    e[4] = systemType;
    put721(&e[6], sectorCount); // bytes 6-7 sector count
    put731(&e[8], rba);         // bytes 8-11 load RBA
    return e;
}

CatalogEntry sectionHeader(uint8_t indicator, uint8_t platform, uint16_t entries, const std::string &id)
{
    CatalogEntry e{};
    e[0] = indicator;
    e[1] = platform;
    put721(&e[2], entries); // bytes 2-3 number of section entries
    // The ID may fill the rest of the 32-byte entry, 4 bytes further than in a validation entry,
    // as there is no checksum after it.
    std::memcpy(&e[4], id.data(), std::min<size_t>(id.size(), 28));
    return e;
}

CatalogEntry sectionExtension(bool more)
{
    CatalogEntry e{};
    e[0] = 0x44;
    // Bit 0x20 announces another extension after this one, so the last in a chain is made with
    // more = false.
    e[1] = more ? 0x20 : 0x00;
    return e;
}

void putBootCatalog(IsoImage &img, size_t boot, uint32_t sector, const std::vector<CatalogEntry> &entries)
{
    // Entries go one after another, 32 bytes each, into an absolute sector that the image must
    // already contain, such as one reserved through trailingBlocks; otherwise at throws.
    for (size_t i = 0; i < entries.size(); ++i)
        std::memcpy(img.at(uint64_t(sector) * kSector + i * 32), entries[i].data(), 32);
    // Bytes 71 to 74 of the boot descriptor hold the catalog's address. boot is the index in the
    // descriptor list and must name a boot descriptor, as no check is made here.
    put731(img.descriptor(boot) + 71, sector);
}

std::vector<uint8_t> zisofsData(uint32_t size, uint8_t blockLog, const std::vector<std::vector<uint8_t>> &blocks)
{
    static const uint8_t magic[8] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
    // One pointer more than there are blocks, the last marking the end of the data. Blocks of 100
    // and 50 bytes give a start of 16 + 12 = 28 and pointers 28, 128 and 178. The blocks are
    // stored as given, so the caller compresses them.
    std::vector<uint8_t> out(16 + 4 * (blocks.size() + 1), 0);
    std::memcpy(out.data(), magic, 8);
    put731(&out[8], size); // uncompressed size, little-endian
    out[12] = 4;           // header size in 4-byte units
    out[13] = blockLog;
    uint32_t at = uint32_t(out.size());
    for (size_t i = 0; i <= blocks.size(); ++i) {
        put731(&out[16 + 4 * i], at);
        if (i < blocks.size())
            at += uint32_t(blocks[i].size());
    }
    for (const std::vector<uint8_t> &b : blocks)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<uint8_t> zisofs2Data(uint64_t size, uint8_t blockLog, const std::vector<std::vector<uint8_t>> &blocks)
{
    static const uint8_t magic[8] = {0xEF, 0x22, 0x55, 0xA1, 0xBC, 0x1B, 0x95, 0xA0};
    auto put64 = [](uint8_t *p, uint64_t v) {
        put731(p, uint32_t(v));
        put731(p + 4, uint32_t(v >> 32));
    };
    // The same layout with a 24-byte header and 8-byte pointers: blocks of 100 and 50 bytes give
    // pointers 48, 148 and 198.
    std::vector<uint8_t> out(24 + 8 * (blocks.size() + 1), 0);
    std::memcpy(out.data(), magic, 8);
    out[9] = 6;  // header size in 4-byte units
    out[10] = 1; // zlib
    out[11] = blockLog;
    put64(&out[12], size);
    uint64_t at = out.size();
    for (size_t i = 0; i <= blocks.size(); ++i) {
        put64(&out[24 + 8 * i], at);
        if (i < blocks.size())
            at += blocks[i].size();
    }
    for (const std::vector<uint8_t> &b : blocks)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

} // namespace isob
