// A channel name in, valid or not; its folder and label out. See
// channel_name.h.
#include "format/channel_name.h"

namespace {

bool isLowerLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool isValidChannelName(std::string_view name) {
    if (name.empty() || name.size() > channels::kMaxNameLength || !isLowerLetterOrDigit(name.front())) {
        return false;
    }
    for (const char c : name) {
        if (!isLowerLetterOrDigit(c) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

std::string channelFolder(const std::string& name) {
    return name.empty() ? std::string() : std::string(channels::kFolder) + name + "/";
}

std::string channelLabel(const std::string& name) {
    return name.empty() ? std::string("default") : name;
}
