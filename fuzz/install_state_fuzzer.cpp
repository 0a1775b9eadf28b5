// Arbitrary bytes as the state file .quorvel/state: read leniently, never
// failing; what it reads is a fixed point of writing and reading again (the
// writer's text reads back as the same state, and writing that gives the
// same text), and a file that is not a state file reads as nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "install/install_state.h"

namespace {

bool writable(const std::string& name) {
    return !name.empty() && name.find_first_of("\r\n") == std::string::npos;
}

// What the writer keeps of a state: names it cannot write are left out.
InstallState writableOnly(InstallState state) {
    std::erase_if(state.files, [](const auto& entry) { return !writable(entry.first); });
    std::erase_if(state.folders, [](const std::string& folder) { return !writable(folder); });
    return state;
}

bool sameState(const InstallState& a, const InstallState& b) {
    if (a.highestRelease != b.highestRelease || a.latestSigningTime != b.latestSigningTime ||
        a.folders != b.folders || a.files.size() != b.files.size()) {
        return false;
    }
    for (auto left = a.files.begin(), right = b.files.begin(); left != a.files.end(); ++left, ++right) {
        if (left->first != right->first || left->second.length != right->second.length ||
            left->second.crc != right->second.crc) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const InstallState state = parseInstallState(bytes);
    if (bytes.substr(0, bytes.find('\n')) != "quorvel-state 1" || bytes.find('\n') == std::string_view::npos) {
        require(sameState(state, InstallState{}), "a file that is not a state file reads as nothing");
    }
    for (const auto& [name, file] : state.files) {
        require(!name.empty() && name.find('\n') == std::string::npos, "a recorded name is one line");
    }
    const std::string text = installStateText(state);
    const InstallState again = parseInstallState(text);
    require(sameState(again, writableOnly(state)), "the written state reads back the same");
    require(installStateText(again) == text, "writing it again gives the same text");
    return 0;
}
