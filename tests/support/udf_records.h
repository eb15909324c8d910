// Comparisons of the UDF open-file records two opens give, for tests that
// hold an open by path against another way to the same file.
#ifndef DISCFS_TESTS_UDF_RECORDS_H
#define DISCFS_TESTS_UDF_RECORDS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <discfs/udfs.h>

namespace udfr {

// All n bytes at p are zero.
inline bool isZero(const void *p, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

// Bytes of one descriptor of the record's type, and the descriptors it holds.
inline size_t descriptorBytes(unsigned adType) { return adType == 0 ? 8 : adType == 2 ? 20 : 16; }
inline size_t descriptorsHeld(const tagUDFS_FILE *r) { return r->wADType == 3 ? (r->pLongADs ? 1 : 0) : r->dwADCount; }

// Two open-file records are equal: every field past the pointers, the name,
// and each descriptor array (present in both or in neither, same bytes).
inline void expectSameRecord(const tagUDFS_FILE *want, const tagUDFS_FILE *got, const std::string &what)
{
    constexpr size_t kPointers = offsetof(tagUDFS_FILE, qwSize);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const unsigned char *>(want) + kPointers,
                          reinterpret_cast<const unsigned char *>(got) + kPointers, sizeof *want - kPointers),
              0)
        << what;
    ASSERT_EQ(want->cNameLen, got->cNameLen) << what;
    ASSERT_EQ(!want->pName, !got->pName) << what;
    if (want->pName) {
        EXPECT_EQ(std::memcmp(want->pName, got->pName, want->cNameLen), 0) << what;
    }
    const size_t bytes = descriptorsHeld(want) * descriptorBytes(want->wADType == 3 ? 1 : want->wADType);
    const void *arrays[][2] = {{want->pShortADs, got->pShortADs},
                               {want->pLongADs, got->pLongADs},
                               {want->pExtADs, got->pExtADs}};
    for (const auto &pair : arrays) {
        ASSERT_EQ(!pair[0], !pair[1]) << what;
        if (pair[0]) {
            EXPECT_EQ(std::memcmp(pair[0], pair[1], bytes), 0) << what;
        }
    }
}

} // namespace udfr

#endif
