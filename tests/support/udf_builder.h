// Composes UDF images in memory, field by field at the offsets of ECMA-167
// and OSTA UDF, with sealed tags (checksum, CRC, location): recognition
// sequences, anchors, main and reserve descriptor sequences, partition maps of
// type 1 and 2 (sparable, virtual, metadata), file set descriptors, file
// entries, VATs and sparing tables. Tests change single fields afterwards and
// reseal; the file-structure builders extend it through the file partition.
#ifndef DISCFS_TESTS_UDF_BUILDER_H
#define DISCFS_TESTS_UDF_BUILDER_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace udfb {

using Bytes = std::vector<uint8_t>;

// ---- Field writers (little-endian, at byte offsets) ----
void put8(Bytes &b, size_t at, uint8_t v);
void put16(Bytes &b, size_t at, uint16_t v);
void put32(Bytes &b, size_t at, uint32_t v);
void put64(Bytes &b, size_t at, uint64_t v);
void putText(Bytes &b, size_t at, const std::string &text);
uint16_t get16(const Bytes &b, size_t at);
uint32_t get32(const Bytes &b, size_t at);

// ECMA-167 3/7.2: sets identifier, version, location and CRC Length (the
// descriptor's length minus 16, or `crcLength` when given), then the CRC and
// the checksum. The descriptor is b[at, at + length).
void sealTag(Bytes &b, size_t at, size_t length, uint16_t id, uint32_t location, uint16_t version,
             int crcLength = -1);
// Recomputes CRC and checksum from the fields already in the tag.
void resealTag(Bytes &b, size_t at);
// A zeroed descriptor of `length` bytes, sealed.
Bytes descriptor(size_t length, uint16_t id, uint32_t location, uint16_t version);

// ECMA-167 4/14.14 allocation descriptors; `type` is the extent type (top 2 bits).
Bytes shortAd(uint32_t length, uint32_t position, unsigned type = 0);
Bytes longAd(uint32_t length, uint32_t block, uint16_t partition, unsigned type = 0);
Bytes extAd(uint32_t length, uint32_t block, uint16_t partition, unsigned type = 0);

// ECMA-167 4/14.9 File Entry or 4/14.17 Extended File Entry, sealed at `location`.
struct EntryShape {
    bool extended = true;
    uint8_t fileType = 5;      // 4 directory, 5 file, 248 VAT, 250 metadata file
    uint16_t adType = 3;       // ICB flags, low 3 bits: 0 short, 1 long, 2 ext, 3 embedded
    uint64_t informationLength = 0;
    Bytes extendedAttributes;  // L_EA bytes
    Bytes descriptors;         // L_AD bytes: allocation descriptors or embedded data
    uint32_t uid = 0, gid = 0, permissions = 0x14A5;
    uint16_t linkCount = 1;
    uint16_t strategy = 4;
    // Every date of the entry (access, modification, creation, attribute) in
    // microseconds since 1970-01-01 00:00 UTC; none: the builder's fixed date.
    std::optional<int64_t> time;
};
Bytes fileEntry(const EntryShape &layout, uint32_t location, uint16_t version);

// ECMA-167 4/14.4 File Identifier Descriptor (padded to 4 bytes), sealed at
// `location`. `name` is the File Identifier as recorded (compression ID first).
Bytes fileIdentifier(uint8_t characteristics, const Bytes &name, const Bytes &icbLongAd, uint32_t location,
                     uint16_t version);
// A CS0 d-characters identifier, compression ID 8.
Bytes cs0Name(const std::string &ascii);

enum class PartitionKind { Physical, Sparable, Virtual, Metadata };

struct SparingEntry {
    uint32_t original; // logical block of the packet's first block
    uint32_t mapped;   // device sector of its replacement packet
};

struct UdfOptions {
    uint32_t sectorSize = 2048;   // device block B
    uint32_t blockSize = 0;       // logical block L; 0: B
    uint32_t sectors = 1024;      // medium size; the last sector is sectors - 1
    uint16_t revision = 0x0201;
    PartitionKind kind = PartitionKind::Physical;
    bool bridge = false;          // ISO 9660 descriptors (CD001) before BEA01
    std::vector<std::string> recognition; // empty: BEA01, NSR02/NSR03, TEA01
    std::vector<uint32_t> anchors;        // empty: 256 and the last sector (256 only for Virtual)
    uint32_t partitionStart = 272;        // device sectors
    uint16_t partitionNumber = 0;
    uint32_t accessType = 0;              // 0: by kind (1 read-only, 2 write-once, 3 rewritable)
    bool extendedEntries = true;          // EFE for revisions 2.00 and later
    // Sparable
    uint16_t packetLength = 32;
    std::vector<SparingEntry> sparing;
    uint32_t sparingTableSize = 0;        // Z; 0: 56 + 8 x entries
    // Virtual
    bool vatEmbedded = true;
    bool vatThroughAed = false;           // VAT extents listed by an Allocation Extent Descriptor
    uint16_t vatImplementationUse = 0;    // L_IU bytes
    // Metadata
    uint32_t metadataBlocks = 32;
};

struct UdfLayout {
    uint32_t B = 0, L = 0;
    uint32_t lastSector = 0;
    uint32_t mainVds = 0, reserveVds = 0, vdsSectors = 0;
    // Sectors of the main sequence's descriptors (the reserve copy lies at the
    // same distance from reserveVds).
    uint32_t pvd = 0, iuvd = 0, pd = 0, lvd = 0, usd = 0, td = 0;
    uint32_t partitionStart = 0, partitionLength = 0;
    uint16_t fileRef = 0;         // partition reference of the file structures
    uint32_t fileSetBlock = 0;    // logical block (file partition) of the FSD
    uint32_t rootBlock = 0;       // logical block (file partition) of the root entry
    uint32_t vatSector = 0;       // Virtual: the VAT's entry
    uint32_t metadataFileBlock = 0; // Metadata: physical-partition block of the metadata file entry
    uint32_t metadataDataBlock = 0; // Metadata: physical-partition block of its data
    uint32_t sparingTableSector = 0;
    uint16_t tagVersion = 3;
};

class UdfBuilder {
public:
    explicit UdfBuilder(UdfOptions options = UdfOptions());

    const UdfOptions &options() const { return o_; }
    uint32_t blockSize() const { return L_; }
    uint32_t sectorSize() const { return o_.sectorSize; }
    uint16_t tagVersion() const { return o_.revision >= 0x0200 ? 3 : 2; }
    // Partition reference of the file structures: 0 on physical and sparable
    // volumes, 1 (the type 2 map) on virtual and metadata volumes.
    uint16_t fileRef() const;

    // A logical block of the file partition (virtual blocks on VAT volumes,
    // metadata partition blocks on metadata volumes), written at build().
    void writeFileBlock(uint32_t block, const Bytes &bytes);
    // A logical block of the physical partition (reference 0).
    void writePhysicalBlock(uint32_t block, const Bytes &bytes);
    // The next unused block of each partition.
    uint32_t allocateFileBlock();
    uint32_t allocatePhysicalBlock();
    // Points the FSD's Root Directory ICB at a file-partition block; by
    // default the builder writes an empty root directory of its own.
    void setRootIcb(uint32_t block, uint32_t length);

    // The device sector where a physical-partition block is recorded (the
    // replacement packet when the block is spared).
    uint32_t physicalSector(uint32_t block) const;

    Bytes build(UdfLayout *layout = nullptr);
    // The same image written into an open file, which is sized to the medium:
    // only the structures are written and the rest is left as it is (a hole
    // in a new file, so zeros), for media larger than memory. False when a
    // write fails.
    bool writeTo(int fd, UdfLayout *layout = nullptr);

private:
    // Receives the image's bytes at their offsets, in order (later bytes
    // replace earlier ones).
    using Sink = std::function<void(uint64_t offset, const Bytes &bytes)>;
    void compose(uint64_t size, const Sink &put, UdfLayout *layout);

    UdfOptions o_;
    uint32_t L_;
    std::map<uint32_t, Bytes> fileBlocks_, physBlocks_;
    uint32_t nextFile_, nextPhys_;
    bool customRoot_ = false;
    uint32_t rootBlock_ = 2, rootLength_ = 0;
};

// The image as a fake drive serves it, with a few edits that tests make.
class UdfImage {
public:
    UdfImage(Bytes bytes, const UdfLayout &layout) : bytes(std::move(bytes)), layout(layout) {}
    Bytes bytes;
    UdfLayout layout;

    size_t offset(uint32_t sector) const { return size_t(sector) * layout.B; }
    void put16(uint32_t sector, size_t at, uint16_t v) { udfb::put16(bytes, offset(sector) + at, v); }
    void put32(uint32_t sector, size_t at, uint32_t v) { udfb::put32(bytes, offset(sector) + at, v); }
    void put8(uint32_t sector, size_t at, uint8_t v) { udfb::put8(bytes, offset(sector) + at, v); }
    uint32_t get32(uint32_t sector, size_t at) const { return udfb::get32(bytes, offset(sector) + at); }
    // Recomputes the tag of the descriptor that starts at the sector.
    void reseal(uint32_t sector) { resealTag(bytes, offset(sector)); }
    void zero(uint32_t sector, uint32_t count = 1);
    // Copies `count` sectors.
    void copy(uint32_t from, uint32_t to, uint32_t count = 1);
    // Writes a descriptor at a sector and seals it with that location.
    void writeDescriptor(uint32_t sector, Bytes d, uint16_t id);
};

UdfImage buildImage(const UdfOptions &options);

} // namespace udfb

#endif
