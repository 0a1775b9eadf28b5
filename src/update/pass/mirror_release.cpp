// The pass's release across its mirrors: the newest one chosen (keyed),
// a mirror checked before the pass turns to it. See mirror_release.h.
#include "pass/mirror_release.h"

#include <cstdio>
#include <vector>

#include "base/checksum.h"
#include "base/text.h"
#include "format/manifest.h"
#include "format/working_files.h"
#include "pass/signed_release.h"

namespace {

// Another mirror's update.dat while it is compared with the pass's.
constexpr const char* kMirrorManifest = ".quorvel/update.dat.mirror";

std::string coveredManifest(const ReleaseStatement& statement) {
    const auto found = statement.covers.find(workingFiles::kManifest);
    return found == statement.covers.end() ? std::string() : found->second;
}

bool sameRelease(const ReleaseStatement& one, const ReleaseStatement& other) {
    return one.release == other.release && coveredManifest(one) == coveredManifest(other);
}

std::string releaseText(std::uint64_t release) {
    return "release " + unsignedDecimalText(release);
}

// Every mirror known to serve an older release than newest is skipped.
void skipOlder(MirrorList& mirrors, const MirrorProbes& probes, const std::optional<ReleaseStatement>& own,
               std::uint64_t newest) {
    for (std::size_t at = 0; at < mirrors.size(); ++at) {
        const std::optional<ReleaseStatement> served = at == mirrors.current() && own ? own : probes.statementOf(at);
        if (served && served->release < newest) {
            mirrors.skipLagging(at, "(serves " + releaseText(served->release) + ", another " +
                                        releaseText(newest) + ")");
        }
    }
}

// The manifest of the newest release fetched again from the mirrors that
// serve it, in order; the statement of the one that answered, when it
// covers those bytes.
bool fetchNewestManifest(MirrorList& mirrors, const MirrorProbes& probes, SmallFiles& files,
                         std::uint64_t newest, ReleaseStatement& statement) {
    std::vector<std::size_t> serving;
    for (const std::size_t at : mirrors.usable()) {
        const std::optional<ReleaseStatement> served = probes.statementOf(at);
        if (served && served->release == newest) {
            serving.push_back(at);
        }
    }
    std::remove(workingFiles::kManifest);
    std::size_t answered = 0;
    if (serving.empty() || files.fetchAny(mirrors.urlsOf(workingFiles::kManifest, serving), workingFiles::kManifest,
                                          kMaxManifestSize, answered) != WholeFetch::Arrived) {
        return false;
    }
    mirrors.use(serving[answered]);
    statement = *probes.statementOf(serving[answered]);
    return coversFile(statement, workingFiles::kManifest, workingFiles::kManifest);
}

}  // namespace

bool takeNewestRelease(MirrorList& mirrors, const MirrorProbes& probes, SmallFiles& files,
                       const std::optional<ReleaseStatement>& own, ReleaseStatement& statement) {
    std::optional<std::uint64_t> newest;
    if (own) {
        newest = own->release;
    }
    for (std::size_t at = 0; at < mirrors.size(); ++at) {
        const std::optional<ReleaseStatement> served = probes.statementOf(at);
        if (served && (!newest || served->release > *newest)) {
            newest = served->release;
        }
    }
    if (!newest) {
        return false;
    }
    skipOlder(mirrors, probes, own, *newest);
    if (own && own->release == *newest) {
        statement = *own;
        return true;
    }
    return fetchNewestManifest(mirrors, probes, files, *newest, statement);
}

bool servesSameRelease(MirrorList& mirrors, std::size_t at, SmallFiles& files, const MirrorProbes& probes,
                       const ReleaseStatement* statement, const std::string& channel) {
    if (statement != nullptr) {
        std::optional<ReleaseStatement> served = probes.statementOf(at);
        ReleaseStatement fetched;
        if (!served && fetchChannelStatement(files, mirrors.url(at), channel, fetched)) {
            served = fetched;
        }
        if (!served) {
            return false;  // not reached now: not known to lag
        }
        if (!sameRelease(*served, *statement)) {
            mirrors.skipLagging(at, "(serves " + releaseText(served->release) + ", the pass " +
                                        releaseText(statement->release) + ")");
            return false;
        }
        return true;
    }
    std::remove(kMirrorManifest);
    const bool arrived =
        files.fetch(mirrors.url(at) + workingFiles::kManifest, kMirrorManifest, kMaxManifestSize) ==
        WholeFetch::Arrived;
    const std::optional<std::string> served = arrived ? sha256File(kMirrorManifest) : std::nullopt;
    std::remove(kMirrorManifest);
    if (!served) {
        return false;
    }
    if (served != sha256File(workingFiles::kManifest)) {
        mirrors.skipLagging(at, "(serves another update.dat)");
        return false;
    }
    return true;
}
