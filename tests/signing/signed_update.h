#pragma once
// What the signed-update tests share: the built quorvel-pack and both console
// updaters run as real processes, file trees written and read back whole,
// the dated log's messages, and re-signing the release statement.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format/release_statement.h"
#include "support/child_process.h"
#include "support/log_reading.h"

// Relative name ('/' separated) -> bytes.
using FileTree = std::map<std::string, std::string>;

inline constexpr std::chrono::seconds kProgramBound{120};

struct ProgramRun {
    ExitStatus status;
    std::string out;
    std::string err;
};

// quorvel-pack with these arguments.
ProgramRun runPack(const std::vector<std::string>& arguments);

// An updater (QUORVEL_UPDATER_PROGRAM or QUORVEL_SIGNED_UPDATER_PROGRAM)
// run in folder against siteUrl over HTTPS trusting caFile. Its stdout and
// stderr are kept outside folder, so the folder holds only what it wrote.
// extraEnvironment is added (QUORVEL_TEST_NOW sets the signed test build's clock),
// and options after the program's name.
ProgramRun runUpdater(const char* program, const std::filesystem::path& folder, const std::string& siteUrl,
                      const std::filesystem::path& caFile,
                      const std::vector<std::pair<std::string, std::string>>& extraEnvironment = {},
                      const std::vector<std::string>& options = {});

// Makes folder and every file of tree below it (folders 0755, files 0644).
void writeTree(const std::filesystem::path& folder, const FileTree& tree);
// Every regular file below folder with its bytes, but the updater's state
// file, which every pass keeps.
FileTree readTree(const std::filesystem::path& folder);
// The names of a tree, for messages that must not print megabytes.
std::vector<std::string> namesOf(const FileTree& tree);

// Makes a folder and its parents searchable by nginx's workers (nobody).
void openForServer(const std::filesystem::path& folder);

// The messages of every entry in the folder's dated logs, in order.
std::vector<std::string> logMessages(const std::filesystem::path& folder);

// The public key this build's signed updater carries (64 hex digits).
std::string testPublicKey();

// Rewrites root's update.release as change makes it from the one there
// (read without checking its signature), covering root's update.dat as it
// now is, and signs it with the secret key file; fails the test on error.
void resignStatement(const std::filesystem::path& root, const std::string& secretKeyFile,
                     const std::function<void(ReleaseStatement&)>& change = {});

// Ways to spoil a signed update directory served from root, whose update.dat
// as signed is manifest; target is the entry the per-entry ways spoil.
// One digit of target's packed size changed, the signature left as it was.
void changeOneByteAfterSigning(const std::filesystem::path& root, const std::string& manifest,
                               const std::string& target);
// The statement re-signed with a key of its own.
void signWithAnotherKey(const std::filesystem::path& root);
// target's line without its fifth field, re-signed with secretKeyFile, so
// only the missing hash refuses it.
void dropFifthFieldAndResign(const std::filesystem::path& root, const std::string& manifest,
                             const std::string& target, const std::string& secretKeyFile);
// target's packed file replaced by a stream of bytes with the length and
// CRC-32 of original but another SHA-256; the manifest is not touched. True
// when the new stream's packed length differs from the old one's.
bool forgeKeepingLengthAndCrc(const std::filesystem::path& root, const std::string& target,
                              const std::string& original);
