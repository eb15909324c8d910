// `discfs --version`: the tool's version and build type, the library's
// version and the file it was loaded from.
#ifndef DISCFS_TOOLS_VERSION_INFO_H
#define DISCFS_TOOLS_VERSION_INFO_H

#include <string>

namespace dtool {

// Three lines, no final newline.
std::string versionText();

} // namespace dtool

#endif
