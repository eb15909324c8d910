// discfs mount: serves a mounted Volume read-only through FUSE 3.
#ifndef DISCFS_TOOLS_FUSE_MOUNT_H
#define DISCFS_TOOLS_FUSE_MOUNT_H

#include <memory>
#include <string>
#include <vector>

#include "volume.h"

namespace dtool {

// The ISO 9660 caller cache a mount uses unless --cache says otherwise.
constexpr uint32_t kMountCacheBytes = 4u << 20;

// Why `directory` cannot take a mount, or "" when it can: it must be a
// directory (mounting on a file hides the file until unmounted), and not
// one where a discfs mount is already in place.
std::string mountPointProblem(const std::string &directory);

struct MountRequest {
    std::string image;            // as named: the file system is called discfs:IMAGE (made absolute)
    std::vector<InfoLine> device; // Device::describe(): its size stands for the volume's when that records none
    std::string directory;
    bool foreground = false;
};

// Mounts the volume on the request's directory and serves it until
// `fusermount3 -u` or a SIGINT, SIGTERM or SIGHUP (which unmount it); unless
// `foreground`, returns to the shell once the mount is in place, the serving
// process going on in the background with the same stderr when that is a
// terminal or a file. Requests are served by several threads: a UDF volume
// gets the host lock callbacks, the ISO 9660 side (one volume of unprotected
// library globals) is called under one lock. Returns the exit status: 0 once
// unmounted, also by a signal.
int runMount(std::unique_ptr<Volume> volume, const MountRequest &request);

} // namespace dtool

#endif
