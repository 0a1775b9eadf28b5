/*
 * Builds what the journal trust tests need, all relative to the current working directory:
 * manifest fields for given bytes, a copy staged under .quorvel and described as a VerifiedFile,
 * an in-place change of one byte, and a lookup of one record's checked-at time. stagedFile and
 * checkedAtOf act on whatever folder is current when they are called.
 */
#include "support/trust_steps.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "base/checksum.h"
#include "base/file_identity.h"
#include "install/verification_journal.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

ManifestFields entryFor(const std::string& name, const std::string& bytes, bool withSha) {
    // Fields in manifest order: name, a packed size of "1" whose value does not matter here, the
    // unpacked length, and the CRC printed signed. The SHA-256 text becomes a fifth field.
    ManifestFields entry = {name, "1", std::to_string(bytes.size()), signedCrcText(crcOf(bytes))};
    if (withSha) {
        entry.push_back(sha256Text(bytes));
    }
    return entry;
}

VerifiedFile stagedFile(const std::string& name, const std::string& bytes, bool withSha) {
    std::filesystem::create_directories(".quorvel");
    // Only the last part of the name is kept, so "data/x.pak" stages as ".quorvel/x.pak.new", and
    // two names with the same last part share one staged path.
    const std::string staged = ".quorvel/" + std::filesystem::path(name).filename().string() + ".new";
    writeFileBytes(staged, bytes);
    // The fourth member stays empty. The SHA text is filled only when withSha, matching whether
    // entryFor adds its fifth field.
    return VerifiedFile{staged, name, bytes.size(), {}, crcOf(bytes), withSha ? sha256Text(bytes) : ""};
}

void flipOneByteInPlace(const std::string& path) {
    // Opening with r+b first makes a missing file throw here, and lets the write below overwrite a
    // byte without truncating the file.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) {
        throw std::runtime_error("cannot open " + path);
    }
    std::string bytes = readFileBytes(path);
    // For a 10-byte file the middle is index 5. XOR with 0x20 always changes that byte.
    const long middle = static_cast<long>(bytes.size() / 2);
    const char flipped = static_cast<char>(bytes[static_cast<std::size_t>(middle)] ^ 0x20);
    // written stays false if either the seek or the put fails, but fclose still runs before the
    // throw, so the handle is released.
    const bool written = std::fseek(file, middle, SEEK_SET) == 0 && std::fputc(flipped, file) != EOF;
    if (std::fclose(file) != 0 || !written) {
        throw std::runtime_error("cannot rewrite " + path);
    }
}

std::int64_t checkedAtOf(const std::string& name) {
    // The journal is found through the identity of the working folder. -1 covers both a folder
    // whose identity cannot be read and a name with no record.
    const std::optional<FileIdentity> folder = identityOfFolder(".");
    if (!folder) {
        return -1;
    }
    const VerificationJournal journal = readVerificationJournal(*folder);
    const JournalRecord* record = journal.find(name);
    return record == nullptr ? -1 : record->checkedAt;
}
