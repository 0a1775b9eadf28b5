// Statement text ─► the last line's signature checked against the body by
// each trusted key ─► the body's lines (release, signed, expires, covers)
// read strictly ─► ReleaseStatement. The publisher builds the body and the
// signed text the other way.
#include "format/release_statement.h"

#include <limits>
#include <optional>
#include <string_view>

#include <sodium.h>

#include "base/checksum.h"
#include "base/small_file.h"
#include "base/text.h"
#include "format/channel_name.h"
#include "format/manifest.h"

namespace {

constexpr std::string_view kFirstLine = "quorvel-release 1";
constexpr std::string_view kSignatureKeyword = "signature ";
// The largest unsigned value that still fits in std::int64_t, so the casts of signedAt and
// expiresAt to the struct's signed fields further down never change the number.
constexpr std::uint64_t kMaxTime = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A covered name is one word of printable ASCII: the line keeps its two
// spaces as the only separators.
bool isCoveredName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        // Rejects the space, every control character, DEL and any byte above 127: with a signed
        // char such bytes are negative and fail the first test, with an unsigned char they fail
        // the second.
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

// "keyword value" with a number as value.
bool readNumberLine(std::string_view& rest, std::string_view keyword, std::uint64_t max, std::uint64_t& value) {
    std::string_view line;
    std::string_view word;
    // The line is split at its first space: the word before it must equal keyword exactly, and the
    // rest goes to readStrictDecimal, which decides the number and its limit max.
    return takeField(rest, '\n', line) && takeField(line, ' ', word) && word == keyword &&
           readStrictDecimal(line, max, value);
}

// The optional "channel NAME" line; without it, the default channel.
bool readChannelLine(std::string_view& rest, std::string& channel) {
    constexpr std::string_view kChannel = "channel ";
    // Without the prefix nothing is consumed and channel keeps its value (empty in a fresh
    // statement), so the next line is read as a covers line instead.
    if (rest.substr(0, kChannel.size()) != kChannel) {
        return true;
    }
    std::string_view line;
    if (!takeField(rest, '\n', line)) {
        return false;
    }
    // What follows the prefix is the whole name; a name isValidChannelName refuses fails the
    // statement rather than falling back to the default channel.
    line.remove_prefix(kChannel.size());
    if (!isValidChannelName(line)) {
        return false;
    }
    channel = std::string(line);
    return true;
}

// The signed lines, all of them as the format has them.
bool parseBody(std::string_view body, ReleaseStatement& statement) {
    std::string_view line;
    // The first line must match the version line exactly, with no trailing text.
    if (!takeField(body, '\n', line) || line != kFirstLine) {
        return false;
    }
    std::uint64_t signedAt = 0;
    std::uint64_t expiresAt = 0;
    // The lines must come in this order. Expiry must be strictly later than signing: signed 100
    // with expires 100 is refused.
    if (!readNumberLine(body, "release", std::numeric_limits<std::uint64_t>::max(), statement.release) ||
        !readNumberLine(body, "signed", kMaxTime, signedAt) || !readNumberLine(body, "expires", kMaxTime, expiresAt) ||
        expiresAt <= signedAt) {
        return false;
    }
    statement.signedAt = static_cast<std::int64_t>(signedAt);
    statement.expiresAt = static_cast<std::int64_t>(expiresAt);
    if (!readChannelLine(body, statement.channel)) {
        return false;
    }
    constexpr std::string_view kCovers = "covers ";
    // Every line left must be a covers line; anything else, even an empty line, refuses the
    // statement.
    while (!body.empty()) {
        if (!takeField(body, '\n', line) || line.substr(0, kCovers.size()) != kCovers) {
            return false;
        }
        line.remove_prefix(kCovers.size());
        std::string_view name;
        if (!takeField(line, ' ', name)) {
            return false;
        }
        // The hash is everything after the name's space, so a third field leaves a space in it and
        // isSha256Field refuses it.
        const std::string hash(line);
        if (!isCoveredName(name) || !isSha256Field(hash) ||
            !statement.covers.emplace(std::string(name), hash).second) {
            return false;
        }
    }
    // A statement that covers no file is refused.
    return !statement.covers.empty();
}

bool isSignatureHex(std::string_view signatureHex) {
    // crypto_sign_BYTES is 64 raw bytes, so the field must be exactly 128 hex digits.
    return isLowerHex(signatureHex, crypto_sign_BYTES * 2);
}

bool signedByOneOf(std::string_view body, std::string_view signatureHex,
                   const std::vector<std::string>& publicKeysHex) {
    unsigned char signature[crypto_sign_BYTES];
    std::size_t signatureLength = 0;
    if (!isSignatureHex(signatureHex) ||
        sodium_hex2bin(signature, sizeof signature, signatureHex.data(), signatureHex.size(), nullptr,
                       &signatureLength, nullptr) != 0 ||
        signatureLength != sizeof signature) {
        return false;
    }
    for (const std::string& keyHex : publicKeysHex) {
        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
        std::size_t keyLength = 0;
        // An empty key, or one that does not decode to exactly crypto_sign_PUBLICKEYBYTES, is
        // skipped, so one bad key in the list does not stop the others being tried.
        if (keyHex.empty() ||
            sodium_hex2bin(publicKey, sizeof publicKey, keyHex.c_str(), keyHex.size(), nullptr, &keyLength,
                           nullptr) != 0 ||
            keyLength != sizeof publicKey) {
            continue;
        }
        // The first key that verifies the signature over the body ends the search.
        if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                        publicKey) == 0) {
            return true;
        }
    }
    return false;
}

// Without keys the signature line is only checked for its form.
bool parseStatement(const std::string& text, const std::vector<std::string>* publicKeysHex, ReleaseStatement& out) {
    // The size check of at least 2 keeps text.size() - 2 below from wrapping. Any CR or NUL byte
    // anywhere refuses the text.
    if (sodium_init() < 0 || text.size() > kMaxReleaseStatementSize || text.size() < 2 || text.back() != '\n' ||
        text.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) {
        return false;
    }
    // The signature line is the last one; the body is every byte before it.
    const std::size_t lastLineStart = text.rfind('\n', text.size() - 2);
    if (lastLineStart == std::string::npos) {
        return false;
    }
    // The body keeps the newline ending its last line, the same bytes releaseStatementBody
    // produces and the signature covers.
    const std::string_view body(text.data(), lastLineStart + 1);
    // The signature line without its closing newline.
    std::string_view lastLine(text.data() + lastLineStart + 1, text.size() - lastLineStart - 2);
    if (lastLine.substr(0, kSignatureKeyword.size()) != kSignatureKeyword) {
        return false;
    }
    lastLine.remove_prefix(kSignatureKeyword.size());
    // The signature is checked before the body is parsed, so unsigned bytes never reach parseBody
    // on the verified path.
    if (publicKeysHex == nullptr ? !isSignatureHex(lastLine) : !signedByOneOf(body, lastLine, *publicKeysHex)) {
        return false;
    }
    // Parsed into a local, so out is left as it was whenever any line is refused.
    ReleaseStatement statement;
    if (!parseBody(body, statement)) {
        return false;
    }
    out = std::move(statement);
    return true;
}

}  // namespace

bool parseVerifiedRelease(const std::string& text, const std::vector<std::string>& publicKeysHex,
                          ReleaseStatement& out) {
    return parseStatement(text, &publicKeysHex, out);
}

bool readVerifiedRelease(const std::string& path, const std::vector<std::string>& publicKeysHex,
                         ReleaseStatement& out) {
    std::string text;
    // The same size limit as parseStatement applies when reading, so an oversized file is refused
    // before it is parsed.
    return readSmallFile(path, kMaxReleaseStatementSize, text) && parseVerifiedRelease(text, publicKeysHex, out);
}

bool parseUnverifiedRelease(const std::string& text, ReleaseStatement& out) {
    return parseStatement(text, nullptr, out);
}

bool readUnverifiedRelease(const std::string& path, ReleaseStatement& out) {
    std::string text;
    return readSmallFile(path, kMaxReleaseStatementSize, text) && parseUnverifiedRelease(text, out);
}

bool coversFile(const ReleaseStatement& statement, const std::string& name, const std::string& path) {
    const auto covered = statement.covers.find(name);
    if (covered == statement.covers.end()) {
        return false;
    }
    // An empty result from sha256File counts as not covered.
    const std::optional<std::string> hash = sha256File(path);
    return hash && *hash == covered->second;
}

std::string releaseStatementBody(const ReleaseStatement& statement) {
    // The same rules the parser holds, so a body this returns always parses back; an empty string
    // tells the caller it would not.
    if (statement.signedAt < 0 || statement.expiresAt <= statement.signedAt || statement.covers.empty()) {
        return {};
    }
    std::string body = std::string(kFirstLine) + "\n";
    body += "release " + unsignedDecimalText(statement.release) + "\n";
    body += "signed " + decimalText(statement.signedAt) + "\n";
    body += "expires " + decimalText(statement.expiresAt) + "\n";
    // An empty channel writes no channel line, which the parser reads as the default channel.
    if (!statement.channel.empty()) {
        if (!isValidChannelName(statement.channel)) {
            return {};
        }
        body += "channel " + statement.channel + "\n";
    }
    // std::map walks names in sorted order, so the covers lines come out sorted by name and the
    // body is the same for the same statement.
    for (const auto& [name, hash] : statement.covers) {
        if (!isCoveredName(name) || !isSha256Field(hash)) {
            return {};
        }
        body += "covers " + name + " " + hash + "\n";
    }
    return body;
}

std::string makeReleaseStatement(const std::string& body, const std::string& signature) {
    // signature is the raw 64-byte detached signature, not hex; the body is used as given and not
    // checked here.
    if (signature.size() != crypto_sign_BYTES) {
        return {};
    }
    return body + std::string(kSignatureKeyword) +
           hexText(reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) + "\n";
}
