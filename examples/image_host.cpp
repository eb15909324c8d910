// A minimal discfs host: serves the library's packet commands from an image
// file, lends it malloc and free, and on the same image mounts ISO 9660
// (cdfs_*) and UDF (udfs_*_ex), lists the root directory and prints the
// first bytes of a file.
//   discfs-image-host IMAGE [FILE]     FILE: a name in the root, e.g. README.TXT
#define _FILE_OFFSET_BITS 64 // images above 2 GiB on i386
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <discfs/discfs.h>

namespace {

constexpr unsigned long kSector = 2048;
std::FILE *g_image = nullptr;
unsigned long g_sectors = 0;

void put32(unsigned char *p, unsigned long v)
{
    p[0] = (unsigned char)(v >> 24), p[1] = (unsigned char)(v >> 16), p[2] = (unsigned char)(v >> 8),
    p[3] = (unsigned char)v;
}

// The five commands are answered as a drive holding a finished one-session
// disc would; anything the image cannot answer fails.
int packetCommand(int, const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    std::memset(buffer, 0, length);
    switch (cdb[0]) {
    case 0x28: { // Read (10)
        const unsigned long lba = (unsigned long)cdb[2] << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5];
        if (fseeko(g_image, off_t(lba) * off_t(kSector), SEEK_SET) != 0)
            return -1;
        std::fread(buffer, 1, length, g_image); // past the end reads as zeros
        return 0;
    }
    case 0x25: // Read Capacity: last sector, sector size
        if (length < 8 || g_sectors == 0)
            return -1;
        put32(buffer, g_sectors - 1);
        put32(buffer + 4, kSector);
        return 0;
    case 0x43: // Read TOC, session information: one session at 0
        if (length < 12)
            return -1;
        buffer[1] = 10, buffer[2] = 1, buffer[3] = 1, buffer[5] = 0x14, buffer[6] = 1;
        return 0;
    default: // disc and track information: not known for a plain image
        return -1;
    }
}

void *hostMalloc(unsigned long size) { return std::malloc(size ? size : 1); }
void hostFree(void *block) { std::free(block); }

// "/CDROM/NAME" as the wide (UTF-16, big-endian units) path the library takes.
std::vector<unsigned short> widePath(const std::string &name)
{
    const std::string path = "/CDROM" + (name.empty() ? "" : "/" + name);
    std::vector<unsigned short> wide;
    for (unsigned char c : path) {
        const unsigned char unit[2] = {0, c};
        unsigned short u;
        std::memcpy(&u, unit, 2);
        wide.push_back(u);
    }
    wide.push_back(0);
    return wide;
}

// Names of the wide records: UTF-16BE, shown here for ASCII only.
std::string narrow(const unsigned char *name, unsigned long bytes)
{
    std::string s;
    for (unsigned long i = 0; i + 1 < bytes; i += 2)
        s += name[i] == 0 && name[i + 1] >= 0x20 && name[i + 1] < 0x7F ? char(name[i + 1]) : '?';
    return s;
}

void showStart(const char *fs, const unsigned char *bytes, unsigned long n)
{
    std::printf("%s: read %lu bytes: %.*s\n", fs, n, int(n), reinterpret_cast<const char *>(bytes));
}

bool readIso(tagCDFS_UDF_CALLBACK_TABLE *table, const std::string &file)
{
    unsigned long status = cdfs_mount(table);
    if (status != DFS_OK) {
        std::printf("iso9660: mount failed (status %lu)\n", status);
        return false;
    }
    tagCDFS_DIR *dir = nullptr;
    if (cdfs_dopen("/CDROM", &dir) == DFS_OK) {
        tagCDFS_DIR_ENTRY_INFO info;
        while (cdfs_dread(dir, &info) == DFS_OK) {
            const std::string name(reinterpret_cast<const char *>(info.abName), info.dwNameLen);
            if (name != "." && name != "..")
                std::printf("iso9660: %s %lu\n", name.c_str(), info.dwSize);
        }
        cdfs_dclose(dir);
    }
    bool ok = true;
    if (!file.empty()) {
        tagCDFS_FILE *f = nullptr;
        unsigned char bytes[64];
        unsigned long got = 0;
        status = cdfs_fopen(("/CDROM/" + file).c_str(), &f);
        if (status == DFS_OK) {
            status = cdfs_fread(f, bytes, sizeof bytes, &got);
            cdfs_fclose(f);
        }
        ok = status == DFS_OK || status == DFS_END_OF_FILE;
        if (ok)
            showStart("iso9660", bytes, got);
        else
            std::printf("iso9660: %s: status %lu\n", file.c_str(), status);
    }
    cdfs_umount();
    return ok;
}

bool readUdf(tagCDFS_UDF_CALLBACK_TABLE *table, const std::string &file)
{
    CUdfsVol *vol = udfs_create_vol();
    if (!vol)
        return false;
    unsigned long status = udfs_mount_ex(vol, table);
    if (status != DFS_OK) {
        std::printf("udf: mount failed (status %lu)\n", status);
        udfs_delete_vol(vol);
        return false;
    }
    unsigned long dir = 0;
    if (udfs_dopen_ex(vol, widePath("").data(), &dir) == DFS_OK) {
        tagUDFS_DIR_ENTRY_INFO info;
        while (udfs_dread_ex(vol, dir, &info) == DFS_OK) {
            const std::string name = narrow(info.abName, info.dwNameLen);
            if (name != "..")
                std::printf("udf: %s %llu\n", name.c_str(), info.qwSize);
        }
        udfs_dclose_ex(vol, dir);
    }
    bool ok = true;
    if (!file.empty()) {
        unsigned long f = 0;
        unsigned char bytes[64];
        unsigned long got = 0;
        status = udfs_fopen_ex(vol, widePath(file).data(), &f);
        if (status == DFS_OK) {
            status = udfs_fread_ex(vol, f, bytes, sizeof bytes, &got);
            udfs_fclose_ex(vol, f);
        }
        ok = status == DFS_OK || status == DFS_END_OF_FILE;
        if (ok)
            showStart("udf", bytes, got);
        else
            std::printf("udf: %s: status %lu\n", file.c_str(), status);
    }
    udfs_umount_ex(vol);
    udfs_delete_vol(vol);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s IMAGE [FILE]\n", argv[0]);
        return 2;
    }
    g_image = std::fopen(argv[1], "rb");
    if (!g_image || fseeko(g_image, 0, SEEK_END) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    g_sectors = (unsigned long)((ftello(g_image) + off_t(kSector) - 1) / off_t(kSector));
    tagCDFS_UDF_CALLBACK_TABLE table = {packetCommand, hostMalloc, hostFree};
    const std::string file = argc == 3 ? argv[2] : "";
    const bool iso = readIso(&table, file);
    const bool udf = readUdf(&table, file);
    std::fclose(g_image);
    return iso && udf ? 0 : 1;
}
