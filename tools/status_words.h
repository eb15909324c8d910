// Library status codes in plain words, for the tool's error messages.
#ifndef DISCFS_TOOLS_STATUS_WORDS_H
#define DISCFS_TOOLS_STATUS_WORDS_H

#include <string>

namespace dtool {

const char *statusMeaning(unsigned long status);
// "MEANING (status N)", as every message with a library status ends.
std::string statusText(unsigned long status);

} // namespace dtool

#endif
