// Every refusal of a malformed medium is routed through refuseMedium(), so a
// debugger (break on dfs_media_refused) or a test build can stop at the place
// that refused the disc. The release library stays silent: it writes no log.
#ifndef DISCFS_DEVICE_MEDIA_REFUSAL_H
#define DISCFS_DEVICE_MEDIA_REFUSAL_H

namespace dfs {

// Not inlined, so that it stays a breakpoint target in every build.
__attribute__((noinline)) unsigned long dfs_media_refused(unsigned long status);

inline unsigned long refuseMedium(unsigned long status) { return dfs_media_refused(status); }

} // namespace dfs

#endif
