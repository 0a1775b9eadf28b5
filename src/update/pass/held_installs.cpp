// Readers of each installed source counted up and down; a verified file
// held while its installed copy is read, let go once it no longer is. See
// held_installs.h.
#include "pass/held_installs.h"

#include <utility>

void HeldInstalls::setSources(const std::vector<std::string>& sources) {
    readers_.assign(sources.size(), 0);
    sourceByName_.clear();
    for (std::uint32_t at = 0; at < sources.size(); ++at) {
        sourceByName_.emplace(sources[at], at);
    }
}

void HeldInstalls::startReading(const std::vector<std::uint32_t>& sources) {
    for (std::uint32_t source : sources) {
        ++readers_[source];
    }
}

std::vector<VerifiedFile> HeldInstalls::stopReading(const std::vector<std::uint32_t>& sources) {
    for (std::uint32_t source : sources) {
        --readers_[source];
    }
    std::vector<VerifiedFile> released;
    for (auto it = held_.begin(); it != held_.end();) {
        if (!read(it->name)) {
            released.push_back(std::move(*it));
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    return released;
}

bool HeldInstalls::hold(const VerifiedFile& file) {
    if (!read(file.name)) {
        return false;
    }
    held_.push_back(file);
    return true;
}

bool HeldInstalls::read(const std::string& name) const {
    const auto source = sourceByName_.find(name);
    return source != sourceByName_.end() && readers_[source->second] != 0;
}
