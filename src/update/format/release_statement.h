#pragma once
// The signed release statement, update.release: what a publisher vouches
// for beside the exact bytes of update.dat, so a keyed updater can refuse an
// older release (rollback) and a statement past its expiry (freeze).
//
//   quorvel-release 1
//   release <number, 0 to 2^64-1>
//   signed <unix seconds UTC>
//   expires <unix seconds UTC, later than signed>
//   channel <name>                        (only for a named channel)
//   covers <name> <SHA-256 of the file's exact bytes, 64 lowercase hex>
//   ...                                   (one or more, names unique)
//   signature <128 lowercase hex: Ed25519 over every byte before this line>
//
// Text, LF only, at most kMaxReleaseStatementSize bytes, nothing after the
// signature line. Numbers are plain decimal digits without leading zeros.
// Anything else is refused whole. A statement without a channel line is
// of the default channel (the update directory itself), as every statement
// written before channels existed; a channel's name follows
// format/channel_name.h.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline constexpr const char* kReleaseStatementName = "update.release";
// Where a keyed updater keeps the fetched statement while it checks it.
inline constexpr const char* kFetchedReleaseStatement = ".quorvel/update.release";
inline constexpr std::size_t kMaxReleaseStatementSize = 64 * 1024;

struct ReleaseStatement {
    std::uint64_t release = 0;
    std::int64_t signedAt = 0;   // unix seconds, UTC
    std::int64_t expiresAt = 0;  // unix seconds, UTC
    // The release channel it was signed for; empty: the default channel.
    std::string channel;
    // Covered file name -> SHA-256 as 64 lowercase hex digits.
    std::map<std::string, std::string> covers;
};

// Reads the statement at path and checks its signature against each key
// (64 hex digits; empty ones are skipped). True, with out filled, only when
// the file is well formed in every line and one of the keys made the
// signature.
bool readVerifiedRelease(const std::string& path, const std::vector<std::string>& publicKeysHex,
                         ReleaseStatement& out);

// The same for statement bytes already in memory (the fuzzer's way in).
bool parseVerifiedRelease(const std::string& text, const std::vector<std::string>& publicKeysHex,
                          ReleaseStatement& out);

// For the publisher, reading back its own previous statement: well formed
// in every line as above, but the signature is not checked (it may be by a
// key the publisher has since moved away from).
bool readUnverifiedRelease(const std::string& path, ReleaseStatement& out);

// The same for statement bytes in memory.
bool parseUnverifiedRelease(const std::string& text, ReleaseStatement& out);

// True when the statement covers name and the file at path has that SHA-256.
bool coversFile(const ReleaseStatement& statement, const std::string& name, const std::string& path);

// For the publisher: the lines the signature covers (everything before the
// signature line); empty when the statement could not be read back (a
// covered name with a space or a control character, a hash that is not 64
// lowercase hex digits, no covered file, expiry not after signing, a
// negative time, a channel name that is not valid).
std::string releaseStatementBody(const ReleaseStatement& statement);

// The whole file: body, then the signature line for the 64-byte detached
// signature of body.
std::string makeReleaseStatement(const std::string& body, const std::string& signature);
