#pragma once
// The verification journal's text changed the way only a test would: one
// record made to vouch for other bytes, its end line put right again, so
// the journal still reads as whole.

#include <cstdint>
#include <string>

// text with the CRC-32 of name's record set to crc; throws when the
// journal has no record of that name.
std::string journalVouchingFor(const std::string& text, const std::string& name, std::uint32_t crc);
