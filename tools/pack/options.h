#pragma once
// The command line of quorvel-pack: argv read into Options, or the usage
// error that stops the run, by the rules of its subcommand.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pack {

struct Options {
    int level = 9;
    unsigned jobs = 1;
    bool force = false;
    bool prune = false;
    // --keep-all: no delta file is removed, however old.
    bool keepAll = false;
    // Files of at least this many bytes also go into the chunk store; 0: none.
    std::uint64_t chunkMinFile = 1024 * 1024;
    // --delta-depth: each changed file also gets deltas from its versions
    // 1, 2, 3, 4, 6, 8, 12 and 16 releases back, as far as this; 0: no deltas.
    std::size_t deltaDepth = 6;
    // --delta-bases: where those versions are kept; empty: OUT_DIR.bases.
    std::string deltaBases;
    bool verbose = false;
    bool quiet = false;
    // --sign: the secret key file; empty: an unsigned update directory.
    std::string secretKeyFile;
    // --release: the number signed; unset: the previous one plus one.
    std::optional<std::uint64_t> release;
    // --expires: how long the signed statement stays valid.
    std::int64_t expiresSeconds = 30 * 24 * 3600;
    // --allow-older-release: a release below the previous one is packed.
    bool allowOlderRelease = false;
    std::string releaseDir;
    // OUT_DIR as given, or its channels/NAME/ folder with --channel.
    std::string outDir;
    // --channel: the release channel packed (or checked); empty: the
    // update directory itself.
    std::string channel;
    // --mirrors: the base URLs written to update.mirrors (with --sign).
    std::vector<std::string> mirrors;
    // keygen: where the new secret key goes.
    std::string keygenFile;
    // --strict-names: names common web servers refuse are refused, not
    // only warned about.
    bool strictNames = false;
    // check: the deployed update directories (one, or mirrors of one
    // release), the packed one to compare each with (empty: none), how many
    // files to check (0: all), transfers at once.
    std::vector<std::string> checkUrls;
    std::string checkLocalDir;
    std::size_t checkSample = 0;
    unsigned checkTransfers = 8;
};

// Keygen: "quorvel-pack keygen SECRET_FILE" (keygenFile set). Check:
// "quorvel-pack check [OPTIONS] URL... [UPDATE_DIR]" (checkUrls set).
enum class ParseOutcome { Run, Keygen, Check, Help, Version, UsageError };

// jobs starts as defaultJobs. On UsageError, error says what is wrong.
ParseOutcome parseOptions(int argc, const char* const* argv, unsigned defaultJobs, Options& options,
                          std::string& error);

// "30d" or "12h" as seconds: a whole number of days or hours, at least one
// hour and at most ten years. False for anything else.
bool readDuration(const std::string& text, std::int64_t& seconds);

// The worker count when --jobs is not given: every core.
unsigned defaultJobCount();

}  // namespace pack
