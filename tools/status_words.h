// Library status codes in plain words, for the tool's error messages.
#ifndef DISCFS_TOOLS_STATUS_WORDS_H
#define DISCFS_TOOLS_STATUS_WORDS_H

namespace dtool {

const char *statusMeaning(unsigned long status);

} // namespace dtool

#endif
