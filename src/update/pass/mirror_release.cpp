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
               std::size_t ownMirror, std::uint64_t newest) {
    for (std::size_t at = 0; at < mirrors.size(); ++at) {
        const std::optional<ReleaseStatement> served = at == ownMirror && own ? own : probes.statementOf(at);
        if (served && served->release < newest) {
            mirrors.skipLagging(at, "(serves " + releaseText(served->release) + ", another " +
                                        releaseText(newest) + ")");
        }
    }
}

// The manifest mirror at serves, fetched again; true when the statement
// covers it. One that does not (a mirror half way through an upload: its
// statement new, its update.dat not yet) is skipped for the pass.
bool fetchCoveredManifest(MirrorList& mirrors, SmallFiles& files, std::size_t at, const ReleaseStatement& statement) {
    std::remove(workingFiles::kManifest);
    if (files.fetch(mirrors.url(at) + workingFiles::kManifest, workingFiles::kManifest, kMaxManifestSize) !=
        WholeFetch::Arrived) {
        return false;
    }
    if (!coversFile(statement, workingFiles::kManifest, workingFiles::kManifest)) {
        mirrors.skipLagging(at, "(its update.dat is not the one its statement covers)");
        return false;
    }
    mirrors.use(at);
    return true;
}

// The newest release from the first mirror serving it whose manifest its
// statement covers.
bool fetchNewestManifest(MirrorList& mirrors, const MirrorProbes& probes, SmallFiles& files,
                         std::uint64_t newest, ReleaseStatement& statement) {
    for (const std::size_t at : mirrors.usable()) {
        const std::optional<ReleaseStatement> served = probes.statementOf(at);
        if (served && served->release == newest && fetchCoveredManifest(mirrors, files, at, *served)) {
            statement = *served;
            return true;
        }
    }
    return false;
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
    const std::size_t ownMirror = mirrors.current();
    if (own && own->release == *newest) {
        skipOlder(mirrors, probes, own, ownMirror, *newest);
        statement = *own;
        return true;
    }
    if (fetchNewestManifest(mirrors, probes, files, *newest, statement)) {
        skipOlder(mirrors, probes, own, ownMirror, *newest);
        return true;
    }
    // No mirror serves the newer release whole: the manifest's own mirror
    // and its release after all.
    if (own && fetchCoveredManifest(mirrors, files, ownMirror, *own)) {
        statement = *own;
        return true;
    }
    return false;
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
