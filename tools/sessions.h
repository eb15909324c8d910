// The sessions of a multi-session disc: from a drive's disc and track
// information, or, on an image, by scanning for ISO 9660 volume descriptor
// sets one after another.
#ifndef DISCFS_TOOLS_SESSIONS_H
#define DISCFS_TOOLS_SESSIONS_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "device.h"

namespace dtool {

struct Session {
    uint32_t number = 0;  // from 1
    uint32_t start = 0;   // first sector
    uint32_t size = 0;    // sectors
    std::string volumeId; // of its primary volume descriptor; empty when it has none
};

// A disc without the session asked for, or without any session found.
struct SessionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// On an image of `sectors` sectors of 2048 bytes: session 1 holds the set at
// sector 16; each session's primary volume descriptor gives its volume space
// size, read as the session's own length or as the space from sector 0,
// whichever has the next set begin where it says the session ends (or
// within a recorder's run-out after it); each session ends at its space's end
// or at the next session's start. Sessions appended on overwritable media
// (xorriso on a file or a DVD+RW: the first at sector 32, a copy of the
// newest session's descriptors at sector 16) are listed from sector 32 on.
// At most 99 sessions, as on a CD. SessionError when sector 16 holds no set.
std::vector<Session> scanImageSessions(Device &device, uint64_t sectors);

// On a drive: Read Disc Information and Read Track Information of every
// track, grouped by the session each track belongs to.
std::vector<Session> driveSessions(Device &device);

// The session numbered `number`, or SessionError.
const Session &sessionNumbered(const std::vector<Session> &sessions, uint32_t number);

// Prints the table: number, start, size and volume identifier.
int runSessions(const std::vector<Session> &sessions, const Display &display);

} // namespace dtool

#endif
