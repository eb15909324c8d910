/*
 * discfs extension: the El Torito boot catalogue (El Torito 1.0) of the
 * mounted ISO 9660 volume.
 *
 * A bootable disc carries a Boot Record volume descriptor (El Torito 2.0)
 * in its volume descriptor set, pointing at the boot catalogue: a validation
 * entry, the initial/default entry, then section headers each followed by
 * their section entries (and extension entries). Each bootable entry names a
 * boot image: a floppy or hard disk image to emulate, or an image loaded as
 * it is (no emulation).
 *
 * These functions are additions: every published function, record and status
 * behaves as before whether or not they are used.
 */
#ifndef DISCFS_ELTORITO_H
#define DISCFS_ELTORITO_H

#include "cdfs.h"

/* At most this many entries (initial/default and section entries) are read. */
#define DISCFS_BOOT_MAX_ENTRIES 64

/* Boot media types (El Torito 2.2, the low four bits of byte 1). */
#define DISCFS_BOOT_NO_EMULATION 0
#define DISCFS_BOOT_FLOPPY_1200 1
#define DISCFS_BOOT_FLOPPY_1440 2
#define DISCFS_BOOT_FLOPPY_2880 3
#define DISCFS_BOOT_HARD_DISK 4

/* The catalogue as a whole (40 bytes). */
typedef struct tagDISCFS_BOOT_CATALOG {
    unsigned long dwBootRecord;   /* sector of the Boot Record volume descriptor */
    unsigned long dwCatalog;      /* sector where the catalogue starts */
    unsigned long dwEntryCount;   /* entries found (initial/default and section entries) */
    unsigned char bPlatform;      /* the validation entry's platform ID */
    unsigned char abReserved[3];
    unsigned char abId[24];       /* the validation entry's ID string, as recorded */
} tagDISCFS_BOOT_CATALOG;

/* One boot entry (32 bytes). */
typedef struct tagDISCFS_BOOT_ENTRY {
    unsigned long dwIndex;        /* 0 for the initial/default entry, then section entries in catalogue order */
    unsigned long dwSection;      /* 0 for the initial entry; n for an entry of the n-th section */
    unsigned char bBootable;      /* boot indicator: 0x88 bootable, 0x00 not bootable */
    unsigned char bPlatform;      /* the validation entry's (initial entry) or the section header's platform ID */
    unsigned char bMedia;         /* DISCFS_BOOT_*: boot media type */
    unsigned char bSystemType;    /* system type (the partition type for a hard disk image) */
    unsigned short wLoadSegment;  /* load segment, 0 meaning 0x7C0 */
    unsigned short wSectorCount;  /* sector count: virtual 512-byte sectors loaded */
    unsigned long dwLoadRba;      /* the image's first 2048-byte sector */
    unsigned long long qwImageSize; /* bytes of the image: the floppy's size; for a hard disk the end
                                       of its partition table's last partition (the sector count
                                       times 512 without a table); for no emulation the sector count
                                       times 512; never past the next structure */
    unsigned long dwReserved;
} tagDISCFS_BOOT_ENTRY;

DISCFS_BEGIN_C

/*
 * Reads the Boot Record descriptor of the mounted volume's descriptor set and
 * its catalogue: `catalog` and up to `capacity` entries into `entries` (which
 * may be null when capacity is 0); catalog->dwEntryCount tells how many the
 * catalogue holds (at most DISCFS_BOOT_MAX_ENTRIES). The validation entry's
 * header ID, key bytes and checksum are checked, every entry's image must
 * start within the volume space, and an image's size is cut at the next
 * structure of the volume after its start (another boot image, the
 * catalogue, a volume descriptor, a path table, the root directory, the end
 * of the volume space). The catalogue is read within 16 sectors. Returns 0; 3
 * (unusable logical block size); 6 (no Boot Record descriptor of El
 * Torito); 5 (a malformed catalogue: validation entry, checksum, an entry of
 * unknown type, more than DISCFS_BOOT_MAX_ENTRIES entries, a section chain
 * that does not end, a catalogue or an image outside the volume); 13; 14; 18.
 */
DISCFS_API unsigned long discfs_cdfs_boot_catalog(tagDISCFS_BOOT_CATALOG *catalog, tagDISCFS_BOOT_ENTRY *entries,
                                                  unsigned long capacity);

DISCFS_END_C

#endif
