#pragma once
// Which mirror a pass takes its release from, and whether another one
// serves that same release:
//
//   keyed: the statement the manifest's mirror serves and those the probes
//     found (mirror_probes.h) ─► the newest release wins ─► its manifest
//     from a mirror serving it ─► every mirror serving an older one skipped
//   a switch to another mirror ─► keyed: its statement names the same
//     release and manifest; unsigned: its update.dat has the same bytes
//     ─► in step, or skipped as lagging (told once)

#include <cstddef>
#include <optional>
#include <string>

#include "format/release_statement.h"
#include "pass/mirror_list.h"
#include "pass/mirror_probes.h"
#include "pass/small_files.h"

// Keyed: own is the statement of the current mirror (verified for the
// channel and covering update.dat), when it had one. The newest release
// any mirror serves goes to statement, the current mirror becoming one
// that serves it, update.dat fetched again from there when needed. False
// when no mirror serves a statement that covers its update.dat.
bool takeNewestRelease(MirrorList& mirrors, const MirrorProbes& probes, SmallFiles& files,
                       const std::optional<ReleaseStatement>& own, ReleaseStatement& statement);

// Whether mirror at serves the pass's release: keyed (statement set), the
// same release and update.dat by its statement (probed, or fetched now);
// unsigned, the same update.dat bytes. A mirror that does not is skipped.
bool servesSameRelease(MirrorList& mirrors, std::size_t at, SmallFiles& files, const MirrorProbes& probes,
                       const ReleaseStatement* statement, const std::string& channel);
