/*
 * discfs extension: the System Use Sharing Protocol (SUSP 1.12) and the Rock
 * Ridge Interchange Protocol (RRIP 1.09, 1.10, 1.12) of an ISO 9660 volume.
 *
 * Discs written on POSIX systems record in the System Use field of each
 * directory record the entry's real name (NM), its mode, link count, owner
 * and serial number (PX), device numbers (PN), symbolic link target (SL),
 * time stamps (TF), directory relocation (CL, PL, RE), sparse size (SF) and
 * zisofs compression (ZF). The published directory record carries none of
 * this; the functions here read it beside the published record.
 *
 * These functions are additions: every published function, record and status
 * behaves as before whether or not they are used. Directory handles made here
 * are read and closed with the published functions (cdfs_dread, cdfs_dclose)
 * and the extension reads (discfs_cdfs_dread, discfs_cdfs_dread_rr).
 *
 * Every System Use area is read with its continuation areas (CE) bounded:
 * at most DISCFS_SUSP_MAX_CONTINUATIONS areas and DISCFS_SUSP_MAX_BYTES bytes
 * of System Use data for one directory record; a chain longer than that, or
 * one that comes back to an area already read, is malformed (status 5).
 */
#ifndef DISCFS_ROCKRIDGE_H
#define DISCFS_ROCKRIDGE_H

#include "entries.h"

#define DISCFS_SUSP_MAX_CONTINUATIONS 32
#define DISCFS_SUSP_MAX_BYTES 65536

/* The longest name (NM) and symbolic link target (SL) an entry may carry. */
#define DISCFS_RR_NAME_MAX 255
#define DISCFS_RR_LINK_MAX 4095

/*
 * What the first directory record of a tree's root (its "." record)
 * says of the System Use field (268 bytes). Every other record of the tree
 * is read with this record's skip length.
 */
typedef struct tagDISCFS_CDFS_SUSP {
    unsigned char bPresent;    /* SP at the start of the root's "." System Use field (SUSP 5.3) */
    unsigned char bSkip;       /* SP's LEN_SKP: bytes skipped at the start of every System Use field */
    unsigned char bRockRidge;  /* Rock Ridge in use: an ER of RRIP, or RR or PX in the root's "." */
    unsigned char bRrVersion;  /* 0: found by RR/PX only; 1: RRIP_1991A (1.09); 2: IEEE_P1282 (1.10);
                                  3: IEEE_1282 (1.12) */
    unsigned long dwErCount;   /* ER entries in the root's "." (continuation areas included) */
    unsigned long dwContinuations; /* continuation areas read for the root's "." */
    unsigned char bErIdLength; /* LEN_ID of the first ER entry (the Rock Ridge one when there is one) */
    unsigned char abErId[255]; /* its identifier, zero-filled */
} tagDISCFS_CDFS_SUSP;

/* A time stamp of a TF entry (16 bytes). */
typedef struct tagDISCFS_CDFS_TIME {
    long long llSeconds;         /* since 1970-01-01 00:00:00 UTC */
    unsigned long dwNanoseconds; /* 0 for the 7-byte form; from the hundredths for the 17-byte form */
    signed char bGmtOffset;      /* as recorded, 15-minute steps */
    unsigned char bRecorded;     /* 1 when TF records this stamp (0 also for a stamp of all zeros, which
                                    records no time, and for one whose fields are out of range) */
    unsigned char abReserved[2];
} tagDISCFS_CDFS_TIME;

/* Entries found in an entry's System Use field (tagDISCFS_CDFS_RR::dwFields). */
#define DISCFS_RR_PX 0x0001u
#define DISCFS_RR_PN 0x0002u
#define DISCFS_RR_SL 0x0004u
#define DISCFS_RR_NM 0x0008u
#define DISCFS_RR_CL 0x0010u
#define DISCFS_RR_PL 0x0020u
#define DISCFS_RR_RE 0x0040u
#define DISCFS_RR_TF 0x0080u
#define DISCFS_RR_SF 0x0100u
#define DISCFS_RR_ZF 0x0200u
#define DISCFS_RR_PX_SERIAL 0x0400u /* PX carries the file serial number (RRIP 1.12, 44 bytes) */

/* Indexes of tagDISCFS_CDFS_RR::aTimes, in the TF flag bits' order (RRIP 4.1.6). */
#define DISCFS_RR_TIME_CREATION 0
#define DISCFS_RR_TIME_MODIFY 1
#define DISCFS_RR_TIME_ACCESS 2
#define DISCFS_RR_TIME_ATTRIBUTES 3
#define DISCFS_RR_TIME_BACKUP 4
#define DISCFS_RR_TIME_EXPIRATION 5
#define DISCFS_RR_TIME_EFFECTIVE 6

/*
 * The Rock Ridge view of one directory entry, from the System Use field of
 * its first directory record and that field's continuation areas (4,544
 * bytes). Fields of entries not found (dwFields) are zero.
 */
typedef struct tagDISCFS_CDFS_RR {
    unsigned long dwFields;      /* DISCFS_RR_* */
    unsigned long dwMode;        /* PX: POSIX file mode, file type bits included */
    unsigned long dwLinks;       /* PX: link count */
    unsigned long dwUid;         /* PX */
    unsigned long dwGid;         /* PX */
    unsigned long dwSerial;      /* PX: file serial number (DISCFS_RR_PX_SERIAL) */
    unsigned long dwDevHigh;     /* PN: high and low 32 bits of the device number */
    unsigned long dwDevLow;
    unsigned long dwChild;       /* CL: location of the relocated directory */
    unsigned long dwParent;      /* PL: location of the directory's original parent */
    tagDISCFS_CDFS_TIME aTimes[7]; /* TF, by DISCFS_RR_TIME_* */
    unsigned long long qwSparseSize; /* SF: the file's virtual size */
    unsigned char bSparseDepth;  /* SF: table depth (RRIP 1.12) */
    unsigned char abZfAlgorithm[2]; /* ZF: the algorithm as recorded ("pz" for zisofs) */
    unsigned char bZfHeaderSize; /* ZF: header size in 4-byte units */
    unsigned char bZfBlockLog;   /* ZF: log2 of the block size */
    unsigned char abReserved[3];
    unsigned long long qwZfSize; /* ZF: the uncompressed size */
    unsigned long dwContinuations; /* continuation areas read for this entry */
    unsigned long dwNameFlags;   /* NM flags of the last NM entry (CURRENT 0x02, PARENT 0x04) */
    unsigned long dwNameLen;     /* NM: bytes of abName (0 when NM gives no name) */
    unsigned char abName[DISCFS_RR_NAME_MAX + 1]; /* the NM name, zero-terminated */
    unsigned long dwLinkLen;     /* SL: bytes of abLink */
    unsigned char abLink[DISCFS_RR_LINK_MAX + 1]; /* the SL target as a path, zero-terminated:
                                  components joined by '/', "/" first for ROOT,
                                  "." for CURRENT, ".." for PARENT */
} tagDISCFS_CDFS_RR;

DISCFS_BEGIN_C

/*
 * What the System Use field of the root's "." record says, on the primary
 * tree (wide 0) or the Joliet tree (wide 1) of the mounted volume. A root
 * without SP is not an error: `susp` is zero-filled and 0 is returned.
 * Returns 0; 3 (unusable block size); 5 (a malformed SP, ER or continuation
 * chain); 12 (wide, and no Joliet descriptor); 13; 14; 18 (null argument, not
 * mounted).
 */
DISCFS_API unsigned long discfs_cdfs_susp(unsigned long wide, tagDISCFS_CDFS_SUSP *susp);

/*
 * discfs_cdfs_dread, and for an entry delivered (status 0) its Rock Ridge
 * view in `rr` (which may be null), read with `susp` (from discfs_cdfs_susp
 * for the handle's tree; null or without bPresent: no System Use is read and
 * `rr` is zero-filled; with bPresent but not bRockRidge the System Use entries
 * are walked and checked, and `rr` holds only dwContinuations). The root's
 * own "." record is read from the start of its System Use field, every other
 * record after SP's skip length. Statuses, records and index as discfs_cdfs_dread,
 * and, for an entry whose System Use cannot be read: 3 (a name or link
 * target longer than DISCFS_RR_NAME_MAX or DISCFS_RR_LINK_MAX bytes), 5 (a
 * malformed System Use entry or continuation chain, an SL or NM whose
 * continuation never ends, an NM that names nothing: no name, and neither
 * CURRENT nor PARENT), 13, 14; the handle's index has then moved past
 * that entry, as after status 0. `info`, `entry` and `rr` are zero-filled on
 * every status but 0.
 */
DISCFS_API unsigned long discfs_cdfs_dread_rr(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *info,
                                              tagDISCFS_CDFS_ENTRY *entry, const tagDISCFS_CDFS_SUSP *susp,
                                              tagDISCFS_CDFS_RR *rr);

/*
 * Opens the directory `entry` names, an entry that a directory read of this
 * library returned for the handle `dir` (still open, on the same mount),
 * with the handle cdfs_dopen gives for that directory. A directory record is
 * opened at its extent. A file record that carries CL (with `susp` saying
 * Rock Ridge is in use) is opened at the relocated directory CL names, which
 * must be another directory than `dir`, start with a "." record of its own
 * location and a ".." record whose PL names `dir`. `*handle` is null on
 * every status but 0. Returns 0; 3 (unusable block size); 4 (not a directory
 * handle); 5 (no such record at that place, it differs from `entry`, or the
 * relocation is impossible: CL to `dir` itself, to a place without such a
 * "." and ".." or to one whose PL names another directory); 6 (the entry
 * is neither a directory nor relocated); 13; 14; 18.
 *
 * The handle's name (what cdfs_dread gives as abDirName) is the entry's name
 * as cdfs_dread gives it: the ISO 9660 identifier, not the NM name. The checks
 * see only `dir` and the target: a chain of relocations that leads back to a
 * directory further up (each step consistent on its own) is not refused here.
 * A host that walks a tree keeps the locations (pExtents[0].dwLocation) of the
 * directories above the one it opens and refuses a target found among them.
 *
 * Reading a Rock Ridge tree as its writer meant it: an entry with
 * DISCFS_RR_RE is a relocated directory's original record, shown at the place
 * of the file entry whose CL names its location, and passed over where it is
 * recorded; the relocation directory (genisoimage names it "rr_moved") is the
 * directory of the root that holds those records, hidden when nothing else
 * is in it.
 */
DISCFS_API unsigned long discfs_cdfs_dopen_entry(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY *entry,
                                                 const tagDISCFS_CDFS_SUSP *susp, tagCDFS_DIR **handle);

DISCFS_END_C

#endif
