// An ISO 9660 / Joliet image builder for tests and fuzz targets: composes an
// image in memory from a tree of directories and files, writing every field
// at the offsets ECMA-119 gives (BP numbers minus one), and tells where each
// structure landed, so that a test can change exactly one field afterwards.
#ifndef DISCFS_TESTS_ISO_BUILDER_H
#define DISCFS_TESTS_ISO_BUILDER_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fake {
class FakeDrive;
}

namespace isob {

constexpr uint32_t kSector = 2048;

// ECMA-119 7.1-7.3 numeric field formats.
void put721(uint8_t *p, uint16_t v); // 16-bit, least significant byte first
void put722(uint8_t *p, uint16_t v); // 16-bit, most significant byte first
void put723(uint8_t *p, uint16_t v); // 16-bit, both byte orders (4 bytes)
void put731(uint8_t *p, uint32_t v);
void put732(uint8_t *p, uint32_t v);
void put733(uint8_t *p, uint32_t v); // 32-bit, both byte orders (8 bytes)

// UCS-2 big-endian bytes of an ASCII or UTF-16 string (Joliet identifiers).
std::vector<uint8_t> ucs2(const std::u16string &s);
std::vector<uint8_t> ucs2(const std::string &ascii);
std::vector<uint8_t> bytesOf(const std::string &s);

// 9.1 Directory Record, field by field.
struct DirRecord {
    std::vector<uint8_t> id;
    uint8_t xarLength = 0;
    uint32_t location = 0;
    uint32_t dataLength = 0;
    std::array<uint8_t, 7> recorded{{100, 1, 2, 3, 4, 5, 0}}; // 2000-01-02 03:04:05 GMT
    uint8_t flags = 0;
    uint8_t unitSize = 0;
    uint8_t gap = 0;
    uint16_t volumeSequence = 1;
    std::vector<uint8_t> systemUse;
    // Length of the record as 9.1.1 counts it (padding byte after an even identifier).
    size_t size() const { return 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0) + systemUse.size(); }
    std::vector<uint8_t> bytes() const;
};

// 9.4 Path Table Record.
struct PathRecord {
    std::vector<uint8_t> id;
    uint8_t xarLength = 0;
    uint32_t location = 0;
    uint16_t parent = 1;
    size_t size() const { return 8 + id.size() + (id.size() % 2); }
};
std::vector<uint8_t> pathTable(const std::vector<PathRecord> &records, bool typeM);

// 9.5 Extended Attribute Record (the fields the library reads, the rest zero).
struct Xar {
    uint16_t owner = 0;
    uint16_t group = 0;
    uint16_t permissions = 0;
    uint8_t blocks = 1;
};

// A directory or a file of the tree.
struct Node {
    std::string name;       // identifier as recorded in the primary tree ("FILE.TXT;1", "DIR")
    std::u16string joliet;  // identifier in the Joliet tree; empty: the name in UCS-2
    bool dir = false;
    std::vector<uint8_t> data;
    std::vector<uint32_t> extents; // multi-extent: the extents' sizes (adding up to data.size())
    uint8_t flags = 0;      // flags or'ed into the records (hidden, associated, protection)
    uint8_t unitSize = 0;   // interleaved: file unit size and gap, in blocks
    uint8_t gap = 0;
    std::optional<Xar> xar;
    std::array<uint8_t, 7> recorded{{100, 1, 2, 3, 4, 5, 0}};
    std::vector<uint8_t> systemUse; // on the node's records (a directory's "." record as well)
    std::vector<uint8_t> parentSystemUse; // a directory's ".." record
    std::vector<Node> children;

    Node &addDir(const std::string &n);
    Node &addFile(const std::string &n, std::vector<uint8_t> bytes);
    Node &addFile(const std::string &n, const std::string &text);
};

enum class Descriptor { Boot, Primary, Joliet, PlainSupplementary, Partition, Terminator };

struct IsoImage {
    uint32_t baseSector = 0; // bytes[0] is the first byte of this sector
    uint16_t blockSize = kSector;
    std::vector<uint8_t> bytes;
    // Absolute byte offsets and block numbers of what the builder placed.
    std::vector<uint32_t> descriptorSectors; // in set order, terminator last
    uint32_t pathTableBlock = 0, pathTableSize = 0;
    uint32_t jolietPathTableBlock = 0, jolietPathTableSize = 0;
    std::map<std::string, uint32_t> dirBlock;   // "/" , "/DIR"; Joliet: "J/", "J/DIR"
    std::map<std::string, uint32_t> dirSize;
    std::map<std::string, uint64_t> record;     // "/DIR/FILE.TXT;1" -> its (first) directory record
    std::map<std::string, uint32_t> fileBlock;  // first block of the file's data (after any XAR)

    uint8_t *at(uint64_t absoluteByte);
    uint8_t *block(uint32_t lb) { return at(uint64_t(lb) * blockSize); }
    uint8_t *descriptor(size_t i) { return at(uint64_t(descriptorSectors.at(i)) * kSector); }
    uint8_t *recordOf(const std::string &path) { return at(record.at(path)); }
    // Writes the image into the drive (sectors below baseSector read as zeros).
    void load(fake::FakeDrive &drive) const;
};

struct IsoBuilder {
    Node root = rootNode();
    uint16_t blockSize = kSector;
    uint32_t sessionStart = 0;
    std::vector<Descriptor> descriptors{Descriptor::Primary, Descriptor::Terminator};
    uint8_t jolietEscape = 0x45; // %/E, UCS-2 level 3
    uint32_t trailingBlocks = 0; // zero blocks after the last file
    // Bytes written from the start of the logical block each key names (a
    // System Use continuation area, say), past everything else: the volume
    // space grows to hold them.
    std::map<uint32_t, std::vector<uint8_t>> rawBlocks;

    // Primary, then the Joliet descriptor, then the terminator.
    void withJoliet() { descriptors = {Descriptor::Primary, Descriptor::Joliet, Descriptor::Terminator}; }
    IsoImage build() const;
    static Node rootNode()
    {
        Node n;
        n.dir = true;
        return n;
    }
};

// ---- El Torito 1.0 boot catalogue entries and zisofs file data ----
using CatalogEntry = std::array<uint8_t, 32>;
// 2.1 Validation Entry: header ID 1, the platform, the ID string, the
// checksum that makes the sixteen words sum to 0, the key bytes 55 AA.
CatalogEntry validationEntry(uint8_t platform, const std::string &id = "DISCFS TEST");
// 2.2 Initial/Default Entry and 2.4 Section Entry (media byte as recorded,
// bit 5 of a section entry announcing an extension entry).
CatalogEntry bootEntry(uint8_t indicator, uint8_t media, uint32_t rba, uint16_t sectorCount,
                       uint16_t loadSegment = 0, uint8_t systemType = 0);
// 2.3 Section Header Entry (0x90: more headers follow, 0x91: the final one).
CatalogEntry sectionHeader(uint8_t indicator, uint8_t platform, uint16_t entries, const std::string &id = "");
// 2.5 Section Entry Extension (0x44), bit 5 of byte 1 when another follows.
CatalogEntry sectionExtension(bool more);
// Writes the entries from `sector` on and points the Boot Record descriptor
// (descriptor `boot` of the set) at them (BP 72-75).
void putBootCatalog(IsoImage &img, size_t boot, uint32_t sector, const std::vector<CatalogEntry> &entries);

// A zisofs file as the Linux and libarchive readers document it: the 16-byte
// header (magic, uncompressed size, header size 4, block-size log), the
// pointer table of blocks.size() + 1 pointers, then the blocks' bytes.
std::vector<uint8_t> zisofsData(uint32_t size, uint8_t blockLog, const std::vector<std::vector<uint8_t>> &blocks);
// zisofs2 as xorriso writes it: the 24-byte header (magic, a reserved byte,
// header size 6, algorithm 1, block-size log, 64-bit size, four reserved
// bytes), then blocks.size() + 1 64-bit pointers and the blocks' bytes.
std::vector<uint8_t> zisofs2Data(uint64_t size, uint8_t blockLog, const std::vector<std::vector<uint8_t>> &blocks);

// The pattern the tests fill files with: byte i of a file holds (i * 13 + seed) mod 251.
std::vector<uint8_t> patternBytes(size_t n, unsigned seed = 0);

} // namespace isob

#endif
