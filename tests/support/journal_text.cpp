/*
 * Sets the CRC of one named file record in a journal's text, then recomputes the end line's CRC
 * over all text before it, so the edited journal stays consistent.
 */
#include "support/journal_text.h"

#include <stdexcept>

#include "base/checksum.h"
#include "base/text.h"

std::string journalVouchingFor(const std::string& text, const std::string& name, std::uint32_t crc) {
    // "file <size> <crc> ... <name>\n": the name ends the line.
    const std::size_t nameAt = text.find(" " + name + "\n");
    const std::size_t lineAt = nameAt == std::string::npos ? nameAt : text.rfind("\nfile ", nameAt);
    if (lineAt == std::string::npos) {
        throw std::runtime_error("no record of " + name);
    }
    std::string changed = text;
    // Six skips the leading newline and "file "; the next space ends the size field, so the
    // record's CRC starts just after it.
    const std::size_t crcAt = changed.find(' ', lineAt + 6) + 1;
    changed.replace(crcAt, 8, crcHexText(crc));
    const std::size_t endAt = changed.rfind("end ");
    const std::size_t countEnd = changed.find(' ', endAt + 4);
    const auto* bytes = reinterpret_cast<const unsigned char*>(changed.data());
    changed.replace(countEnd + 1, 8, crcHexText(crc32Update(0, bytes, endAt)));
    return changed;
}
