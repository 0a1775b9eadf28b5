#pragma once
// What quorvel-pack runs once its command line is read: a pack run from
// RELEASE_DIR to OUT_DIR (pack_run.cpp tells its steps), or keygen.

#include <cstdio>
#include <functional>

#include "pack/options.h"

namespace pack {

// One whole run: scan, refuse, pack, commit, prune, report. Returns the exit
// status (0 done, 1 refused input or I/O failure, 2 usage).
int runPack(const Options& options, FILE* out = stdout, FILE* err = stderr);

// keygen: writes a new secret key to options.keygenFile and prints the
// public key (64 hex digits and a line feed, nothing else) on out. Returns
// 0, or 1 when the file exists or cannot be written.
int runKeygen(const Options& options, FILE* out = stdout, FILE* err = stderr);

// run(), or 1 with "unexpected error: WHAT" said on err when it throws: the
// publisher ends with a message, never by terminate.
int runReportingUnexpected(const std::function<int()>& run, FILE* err = stderr);

}  // namespace pack
