/*
 * Holds the table of ways to spoil a signed update directory and the two helpers that turn one
 * case into what a test expects. A test first calls a case's spoil function on the served
 * directory. That function may prepend log lines whose presence depends on the bytes it produced.
 * Each log pattern then goes through expandPattern, and expectedRequests lists the paths the
 * server must have been asked for, sorted to match a sorted access log.
 */
#include "refusal_cases.h"

#include <algorithm>
#include <ostream>

namespace fs = std::filesystem;

// Fields in order: name, spoil, log patterns, wholeManifest, targetFetched. The first three cases
// refuse the whole manifest, so only update.dat and update.release are requested.
const std::vector<RefusalCase> kRefusalCases = {
    {"ManifestChangedByOneByteAfterSigning",
     [](const SpoiledSite& site, std::vector<std::string>&) {
         changeOneByteAfterSigning(site.root, site.manifest, site.target);
     },
     {"Invalid manifest signature"},
     true,
     false},
    {"SignatureFromAnotherKey",
     [](const SpoiledSite& site, std::vector<std::string>&) { signWithAnotherKey(site.root); },
     {"Invalid manifest signature"},
     true,
     false},
    {"NoReleaseStatement",
     [](const SpoiledSite& site, std::vector<std::string>&) { fs::remove(site.root / kReleaseStatementName); },
     {"Transfer failed: SITEupdate.release - * (HTTP 404)", "Invalid manifest signature"},
     true,
     false},
    // Re-signed, so the signature is good and only the missing hash refuses.
    {"EntryWithoutTheFifthField",
     [](const SpoiledSite& site, std::vector<std::string>&) {
         // The key is passed in so the altered manifest carries a valid signature again.
         dropFifthFieldAndResign(site.root, site.manifest, site.target, site.secretKey);
     },
     {"Missing file hash:  Error updating TARGET"},
     false,
     false},
    // CRC-32 is no defence: the forged file keeps length and CRC-32, and the
    // signed manifest stays untouched.
    {"PackedFileReplacedKeepingLengthAndCrc",
     [](const SpoiledSite& site, std::vector<std::string>& log) {
         // Another packed length is logged too, but refuses nothing by itself.
         if (forgeKeepingLengthAndCrc(site.root, site.target, site.targetBytes)) {
             // Inserted at the front because this size message is logged before the hash refusal.
             // It is added only when the forge call returns true.
             log.insert(log.begin(), "Invalid Pre-Decompression Size:  Error updating TARGET");
         }
     },
     {"Invalid Post-Decompression Hash:  Error updating TARGET"},
     false,
     true},
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

// Replaces only the first occurrence of each placeholder, and a pattern without it stays
// unchanged. The patterns put file names directly after SITE, as in SITEupdate.release.
std::string expandPattern(std::string pattern, const std::string& siteUrl, const std::string& target) {
    const auto fill = [&pattern](const std::string& placeholder, const std::string& text) {
        const std::size_t at = pattern.find(placeholder);
        if (at != std::string::npos) {
            pattern.replace(at, placeholder.size(), text);
        }
    };
    fill("SITE", siteUrl);
    fill("TARGET", target);
    return pattern;
}

// Example: target data/level.map with wholeManifest and targetFetched both false over the three
// released files gives /data/sound.bank, /readme.txt, /update.dat, /update.release.
std::vector<std::string> expectedRequests(const RefusalCase& refusal, const FileTree& release,
                                          const std::string& target) {
    // Nothing refused before its transfer is fetched.
    std::vector<std::string> requests = {"/update.dat", "/update.release"};
    // A refused manifest stops every file transfer, so only the two signed files are listed.
    if (!refusal.wholeManifest) {
        for (const auto& [name, bytes] : release) {
            if (name != target || refusal.targetFetched) {
                requests.push_back("/" + name);
            }
        }
    }
    // The server's access log order is not fixed, so both sides are compared sorted.
    std::sort(requests.begin(), requests.end());
    return requests;
}
