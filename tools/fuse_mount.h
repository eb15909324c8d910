// discfs mount: serves a mounted Volume read-only through FUSE 3.
#ifndef DISCFS_TOOLS_FUSE_MOUNT_H
#define DISCFS_TOOLS_FUSE_MOUNT_H

#include <memory>
#include <string>

#include "volume.h"

namespace dtool {

// The ISO 9660 caller cache a mount uses unless --cache says otherwise.
constexpr uint32_t kMountCacheBytes = 4u << 20;

// Mounts the volume on `directory` and serves it until `fusermount3 -u`;
// unless `foreground`, returns to the shell (the serving process detaches)
// once the mount is in place. Requests are served by several threads: a
// UDF volume gets the host lock callbacks, the ISO 9660 side (one volume of
// unprotected library globals) is called under one lock. Returns the exit
// status.
int runMount(std::unique_ptr<Volume> volume, const std::string &directory, bool foreground);

} // namespace dtool

#endif
