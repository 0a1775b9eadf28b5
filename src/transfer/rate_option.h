#pragma once
// The text of --max-rate, as both front ends take it from the words of
// their command line, into bytes per second for the transfer engine:
//
//   words ─► "--max-rate RATE" or "--max-rate=RATE" ─► RATE read:
//   "2M" ─► 2 × 1048576     "800k" ─► 800 × 1024     "50000" ─► 50000
//   anything else ─► the one error line the front end shows
//
// k and K are 1024, M is 1048576, as curl's --limit-rate counts them. The
// number is whole, without sign, blanks or leading zeros; the rate is at
// least 1k and at most kMaxRate.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RateOption {
    std::uint64_t bytesPerSecond = 0;  // 0 when the text was refused
    std::string error;                 // empty when it was taken
};

inline constexpr std::uint64_t kMinRate = 1024;
inline constexpr std::uint64_t kMaxRate = std::uint64_t{1} << 40;  // 1048576M

RateOption parseRateOption(std::string_view text);

// The option among the words of a command line (the program's name not
// among them); no cap and no error when it is not there. Given twice, the
// last one holds; any one refused is the error.
RateOption maxRateFromWords(const std::vector<std::string_view>& words);
