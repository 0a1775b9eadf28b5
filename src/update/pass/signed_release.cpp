// The statement fetched and checked against update.dat, the channel, the
// state file and the clock; the release recorded. See signed_release.h.
#include "pass/signed_release.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string_view>

#include "base/small_file.h"
#include "base/text.h"
#include "format/channel_name.h"
#include "format/working_files.h"
#include "report/dated_log.h"
#include "settings/public_key.h"
#include "settings/release_clock.h"

namespace {

constexpr std::size_t kMaxChannelReleasesSize = 64 * 1024;

// The highest release of each named channel verified here; a damaged
// file reads as empty (every channel starts again from what it serves).
std::map<std::string, std::uint64_t> readChannelReleases() {
    std::map<std::string, std::uint64_t> releases;
    std::string text;
    // An unreadable file gives an empty map: no named channel then has a recorded release.
    if (!readSmallFile(workingFiles::kChannelReleases, kMaxChannelReleasesSize, text)) {
        return releases;
    }
    std::string_view rest(text);
    std::string_view line;
    // Each line is "NAME RELEASE"; one bad line discards the whole map, not just that line.
    while (takeField(rest, '\n', line)) {
        std::string_view name;
        std::uint64_t release = 0;
        if (!takeField(line, ' ', name) || !isValidChannelName(name) ||
            !readStrictDecimal(line, UINT64_MAX, release)) {
            return {};
        }
        // A name listed twice keeps the value of its last line.
        releases[std::string(name)] = release;
    }
    return releases;
}

// Lines are written in the map's sorted name order and in the format readChannelReleases parses;
// the error text is dropped and only success is returned.
bool writeChannelReleases(const std::map<std::string, std::uint64_t>& releases) {
    std::string text;
    for (const auto& [name, release] : releases) {
        text += name + " " + unsignedDecimalText(release) + "\n";
    }
    std::string error;
    return writeSmallFile(workingFiles::kChannelReleases,
                          std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), error);
}

std::optional<std::uint64_t> highestReleaseOf(const std::string& channel, const InstallState& state) {
    // The empty channel is the default one, whose highest release lives in the state file, not in
    // the channel file.
    if (channel.empty()) {
        return state.highestRelease;
    }
    const std::map<std::string, std::uint64_t> releases = readChannelReleases();
    const auto found = releases.find(channel);
    return found == releases.end() ? std::nullopt : std::optional<std::uint64_t>(found->second);
}

bool recordRelease(const ReleaseStatement& statement, InstallState& state) {
    if (!statement.channel.empty()) {
        std::map<std::string, std::uint64_t> releases = readChannelReleases();
        // The release is stored as given; takeVerifiedRelease has already refused an older one
        // before calling this.
        releases[statement.channel] = statement.release;
        // A failed channel file write is only logged: the result reflects writeInstallState alone.
        if (!writeChannelReleases(releases)) {
            appendLog(std::string("Unable to write ") + workingFiles::kChannelReleases);
        }
    } else {
        state.highestRelease = statement.release;
    }
    // The latest signing time only moves forward.
    state.latestSigningTime = std::max(state.latestSigningTime, statement.signedAt);
    return writeInstallState(state);
}

}  // namespace

bool readChannelStatement(const std::string& path, const std::string& channel, ReleaseStatement& statement,
                          bool quiet) {
    ReleaseStatement read;
    // A statement signed by either the current or the next built-in key is accepted.
    if (!readVerifiedRelease(path, {builtInPublicKey(), builtInNextPublicKey()}, read)) {
        return false;
    }
    if (read.channel != channel) {
        if (!quiet) {
            appendLog("Refused release of channel " + channelLabel(read.channel) + " on channel " +
                      channelLabel(channel));
        }
        return false;
    }
    statement = std::move(read);
    return true;
}

bool fetchChannelStatement(SmallFiles& files, const std::string& siteUrl, const std::string& channel,
                           ReleaseStatement& statement, std::vector<TransferResult>* others) {
    // Removing first means a failed fetch leaves no earlier file to be read; the fetch result is
    // not checked, the read decides.
    std::remove(kFetchedReleaseStatement);
    files.fetch(siteUrl + kReleaseStatementName, kFetchedReleaseStatement, kMaxReleaseStatementSize, false, others);
    const bool read = readChannelStatement(kFetchedReleaseStatement, channel, statement);
    std::remove(kFetchedReleaseStatement);
    return read;
}

bool takeVerifiedRelease(const ReleaseStatement& statement, InstallState& state) {
    const std::optional<std::uint64_t> highest = highestReleaseOf(statement.channel, state);
    // An equal release passes: with 7 recorded, release 7 is taken again and 6 is refused.
    if (highest && statement.release < *highest) {
        appendLog("Refused older release " + unsignedDecimalText(statement.release) + ", have " +
                  unsignedDecimalText(*highest));
        return false;
    }
    // The clock used is the later of now and the latest signing time. Example: now 100, latest
    // signing 150, expiresAt 140 gives 150 >= 140, refused.
    if (std::max(releaseClockNow(), state.latestSigningTime) >= statement.expiresAt) {
        appendLog("Manifest signature expired");
        return false;
    }
    // A failed write is logged, but the release is still taken.
    if (!recordRelease(statement, state)) {
        appendLog(std::string("Unable to write ") + workingFiles::kInstallState);
    }
    return true;
}
