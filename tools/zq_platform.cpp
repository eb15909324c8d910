// ZQMemcpy and ZQMemset for hosts of this machine. On the target platform the
// host supplies its own; the library only calls them. Linked into the tool and
// the tests, never into the library.
#include <string.h>

extern "C" {

void *ZQMemcpy(void *dst, const void *src, unsigned long n) { return memcpy(dst, src, n); }

void *ZQMemset(void *p, int value, unsigned long n) { return memset(p, value, n); }

} // extern "C"
