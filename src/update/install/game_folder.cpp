// A name ─► the folders around it, innermost first, split at this
// platform's separators (the part of the folder rules both platforms share).
#include "install/game_folder.h"

std::vector<std::string> enclosingFolders(const std::string& name) {
    std::vector<std::string> folders;
    for (std::size_t end = name.find_last_of(kFolderSeparators);
         end != std::string::npos && end > 0; end = name.find_last_of(kFolderSeparators, end - 1)) {
        folders.push_back(name.substr(0, end));
    }
    return folders;
}
