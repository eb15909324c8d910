/* discfs: read-only ISO 9660 / Joliet and UDF for optical discs. */
#ifndef DISCFS_DISCFS_H
#define DISCFS_DISCFS_H

#include "host.h"
#include "cdfs.h"
#ifdef __cplusplus
#include "udfs.h"
#include "zq.h"
#endif
#include "layout.h"

#endif
