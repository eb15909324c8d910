// Files of an ISO 9660 volume read through the extension's handles of any
// size: plain (the extents as recorded) and zisofs-compressed (served
// decompressed).
#ifndef DISCFS_TOOLS_ISO_FILES_H
#define DISCFS_TOOLS_ISO_FILES_H

#include <cstdint>
#include <memory>

#include <discfs/bigfile.h>

#include "volume.h"

namespace dtool {

// Takes the handle over (closed with the file). Reads the extents' bytes.
std::unique_ptr<File> makeFile64(tagDISCFS_CDFS_FILE64 *handle);

// Takes the handle over. Reads the file's zisofs header and block table
// (checked against the Rock Ridge ZF entry's size and block-size log) and
// serves the uncompressed bytes; throws DiscError when the header does not
// agree.
std::unique_ptr<File> makeZisofsFile(tagDISCFS_CDFS_FILE64 *handle, uint64_t zfSize, uint8_t zfBlockLog);

} // namespace dtool

#endif
