// Base URLs in, the text of update.mirrors out. See mirror_file.h.
#include "format/mirror_file.h"

std::string mirrorListText(const std::vector<std::string>& urls) {
    std::string text;
    for (const std::string& url : urls) {
        text += url + "\n";
    }
    return text;
}
