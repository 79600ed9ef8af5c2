// The folder libmboxhost itself was loaded from, where it looks for the
// filter: found from the address of one of its own functions (dladdr, or
// GetModuleHandleEx and GetModuleFileNameW on Windows), since the program
// that loaded it may live anywhere.
#ifndef MBOXHOST_LIB_OWN_FOLDER_H
#define MBOXHOST_LIB_OWN_FOLDER_H

#include <string>

namespace host::lib {

// UTF-8; "" when it cannot be found.
std::string OwnFolder();

}  // namespace host::lib

#endif
