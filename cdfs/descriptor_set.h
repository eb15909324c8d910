// The volume descriptor set of a session (ECMA-119 6.7.1, 8.1): read sector
// by sector from the session's sector 16 until the set terminator, each
// descriptor checked and handed to a visitor. Shared by the mount and by
// the readers of descriptors the mount does not keep (the boot record).
#ifndef DISCFS_CDFS_DESCRIPTOR_SET_H
#define DISCFS_CDFS_DESCRIPTOR_SET_H

namespace dfs {
namespace iso {

// Called for every descriptor before the terminator with its 2048 bytes and
// its sector; a status other than 0 ends the scan with that status.
struct DescriptorVisitor {
    unsigned long (*visit)(const unsigned char *descriptor, unsigned long sector, void *context);
    void *context;
};

// Reads descriptors into `work` (2048 bytes) from session start + 16 until
// the set terminator, whose sector goes to *terminator (may be null), at
// most kMaxVolumeDescriptors of them and none past `lastAddress`. Returns 0;
// 2 (a descriptor of unknown type, identifier or version, or no terminator
// within the bounds); 13; the visitor's statuses.
unsigned long scanDescriptorSet(unsigned char *work, unsigned long sessionStart, unsigned long lastAddress,
                                const DescriptorVisitor &visitor, unsigned long *terminator);

} // namespace iso
} // namespace dfs

#endif
