// A kind in, a fresh id out; an id in, its kind out.
#include "pass/request_ids.h"

std::uint64_t RequestIds::issue(RequestKind kind) {
    const std::uint64_t id = next_++;
    kinds_.emplace(id, kind);
    return id;
}

std::optional<RequestKind> RequestIds::kindOf(std::uint64_t id) const {
    const auto found = kinds_.find(id);
    if (found == kinds_.end()) {
        return std::nullopt;
    }
    return found->second;
}
