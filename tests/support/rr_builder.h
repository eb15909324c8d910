// System Use entries for test images: the SUSP 1.12 entries (SP, CE, PD, ST,
// ER) and the Rock Ridge entries (RRIP 1.12 PX, PN, SL, NM, CL, PL, RE, TF,
// SF; RRIP 1.09 RR; zisofs ZF), each written field by field at the offsets
// the standards give (BP numbers minus one), for isob::Node::systemUse, for
// a directory's ".." record and for continuation areas (isob::IsoBuilder::rawBlocks).
#ifndef DISCFS_TESTS_RR_BUILDER_H
#define DISCFS_TESTS_RR_BUILDER_H

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace rrb {

using Bytes = std::vector<uint8_t>;

// Entries one after the other.
Bytes cat(std::initializer_list<Bytes> parts);

// SUSP 4.1: signature, length (header included), version 1, then `data`.
Bytes entry(const char *signature, const Bytes &data, uint8_t version = 1);

Bytes sp(uint8_t skip = 0);                                        // SUSP 5.3
Bytes ce(uint32_t block, uint32_t offset, uint32_t length);         // SUSP 5.1
Bytes pd(size_t padding);                                          // SUSP 5.2
Bytes st();                                                        // SUSP 5.4
Bytes er(const std::string &id, const std::string &descriptor = "", const std::string &source = "",
         uint8_t version = 1);                                     // SUSP 5.5

Bytes rr(uint8_t flags = 0x89);                                    // RRIP 1.09 RR
Bytes px(uint32_t mode, uint32_t links, uint32_t uid, uint32_t gid,
         std::optional<uint32_t> serial = std::nullopt);           // RRIP 4.1.1 (36 or 44 bytes)
Bytes pn(uint32_t high, uint32_t low);                             // RRIP 4.1.2

// RRIP 4.1.3.1 component flags.
constexpr uint8_t kContinue = 0x01, kCurrent = 0x02, kParent = 0x04, kRoot = 0x08;
struct Component {
    uint8_t flags;
    std::string content;
};
Bytes sl(const std::vector<Component> &components, uint8_t flags = 0); // RRIP 4.1.3
// A link target as SL entries of at most `maxEntry` bytes: "/" first gives
// ROOT, "." CURRENT, ".." PARENT; a component that does not fit goes on, with
// CONTINUE, in the next component record, an entry that is full in the next
// SL entry.
Bytes link(const std::string &target, size_t maxEntry = 255);

Bytes nm(const std::string &name, uint8_t flags = 0);              // RRIP 4.1.4
// A name as NM entries of at most `maxEntry` bytes, each but the last with CONTINUE.
Bytes name(const std::string &name, size_t maxEntry = 255);

Bytes cl(uint32_t location);                                       // RRIP 4.1.5.1
Bytes pl(uint32_t location);                                       // RRIP 4.1.5.2
Bytes re();                                                        // RRIP 4.1.5.3

// RRIP 4.1.6: the stamps in flag-bit order, 7 bytes each (ECMA-119 9.1.5) or,
// with `longForm`, 17 bytes each (8.4.26.1).
Bytes tf(uint8_t flags, const std::vector<Bytes> &stamps, bool longForm = false);
Bytes shortStamp(int year, int month, int day, int hour, int minute, int second, int8_t gmtOffset);
Bytes longStamp(int year, int month, int day, int hour, int minute, int second, int hundredths, int8_t gmtOffset);

Bytes sf(uint64_t size, uint8_t depth);                            // RRIP 1.12 4.1.7 (21 bytes)
Bytes sfOld(uint32_t size);                                        // RRIP 1.10 (12 bytes)
Bytes zf(const std::string &algorithm, uint8_t headerSize, uint8_t blockLog, uint32_t size);

// The root's "." System Use field of a Rock Ridge tree: SP (with `skip`,
// which the other records of the tree leave before their entries), PX of a
// directory and, unless `erId` is empty, an ER naming it.
Bytes rootField(const std::string &erId = "RRIP_1991A", uint8_t skip = 0);

// Entries split between a record's System Use field and one continuation
// area: `entries` in order, as many as fit in `room` bytes with a CE of
// 28 bytes to the area at (block, offset), the rest in the area.
struct Spilled {
    Bytes field;
    Bytes area;
};
Spilled spill(const std::vector<Bytes> &entries, size_t room, uint32_t block, uint32_t offset = 0);

} // namespace rrb

#endif
