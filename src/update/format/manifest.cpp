// update.dat ─► 64 KiB reads ─► bytes up to a Ctrl-Z ─► lines (LF, a CR
// before it dropped, long lines cut and told) ─► comma fields ─► numbers
// read leniently and clamped to 32 bits, as the manifest always has been;
// sizes in full from fields 6 and 7, read strictly, where a line has them.
#include "format/manifest.h"

#include <limits>
#include <string_view>

#include "base/text.h"

namespace {

// Both markers are negative, so nextByte's callers can tell them from any byte value (0 to 255);
// readLine keeps reading only while the value is 0 or more.
constexpr int kEndOfFile = -1;
constexpr int kReadFailed = -2;
constexpr int kCtrlZ = 0x1A;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct ParsedNumber {
    bool negative = false;
    // Magnitude, saturated just above the largest value anyone asks for.
    std::uint64_t magnitude = 0;
};

// Saturating at 2^40 keeps magnitude * 10 + 9 far inside 64 bits, and every saturated value is
// still past the 32-bit range, so the clamps below give the same result as if the digits had been
// read in full.
ParsedNumber parseDecimal(const std::string& field) {
    constexpr std::uint64_t kSaturation = std::uint64_t{1} << 40;
    ParsedNumber number;
    std::size_t pos = 0;
    while (pos < field.size() && isSpace(field[pos])) {
        ++pos;
    }
    if (pos < field.size() && (field[pos] == '+' || field[pos] == '-')) {
        number.negative = field[pos] == '-';
        ++pos;
    }
    for (; pos < field.size() && field[pos] >= '0' && field[pos] <= '9'; ++pos) {
        number.magnitude = number.magnitude * 10 + static_cast<unsigned>(field[pos] - '0');
        if (number.magnitude > kSaturation) {
            number.magnitude = kSaturation;
        }
    }
    return number;
}

// Negative values may reach magnitude 2^31: "-2147483648" gives the minimum exactly, while
// "-2147483649" and "2147483648" clamp to the minimum and maximum.
std::int32_t clampToInt32(const ParsedNumber& number) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (number.negative) {
        if (number.magnitude > kMax + 1) {
            return std::numeric_limits<std::int32_t>::min();
        }
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(number.magnitude));
    }
    if (number.magnitude > kMax) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(number.magnitude);
}

}  // namespace

// Each takeField call yields the text before the next comma; what remains after the last comma
// becomes the final field, so "a,,b" gives "a", "", "b" and "a," gives "a", "".
ManifestFields splitFields(const std::string& text) {
    ManifestFields fields;
    std::string_view rest = text;
    std::string_view field;
    while (takeField(rest, ',', field)) {
        fields.emplace_back(field);
    }
    fields.emplace_back(rest);
    return fields;
}

std::int32_t readNumberField(const std::string& field) {
    return clampToInt32(parseDecimal(field));
}

// "4294967291" lies above the signed maximum and within 32 bits, so it is returned as is; "-5"
// clamps to -5, whose 32-bit pattern is also 4294967291. "4294967296" is past both ranges and
// clamps to 2147483647.
std::uint32_t readCrcField(const std::string& field) {
    const ParsedNumber number = parseDecimal(field);
    constexpr std::uint64_t kUnsignedMax = std::numeric_limits<std::uint32_t>::max();
    constexpr auto kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (!number.negative && number.magnitude > kSignedMax && number.magnitude <= kUnsignedMax) {
        return static_cast<std::uint32_t>(number.magnitude);
    }
    return static_cast<std::uint32_t>(clampToInt32(number));
}

ManifestReader::ManifestReader(const std::string& path)
    : ManifestReader(std::fopen(path.c_str(), "rb")) {}

// A read size of zero falls back to kReadSize, so fread is always given a buffer of at least one
// byte; the buffer is left uninitialized because only bytes fread filled are read from it.
ManifestReader::ManifestReader(FILE* file, std::size_t maxLineLength, std::size_t readSize)
    : file_(file),
      maxLineLength_(maxLineLength),
      readSize_(readSize > 0 ? readSize : kReadSize),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(readSize_)) {}

ManifestReader::~ManifestReader() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

// ended_ latches on end of file, a read error or Ctrl-Z. From then on every call returns
// kEndOfFile without touching the file, so buffered bytes after a Ctrl-Z are never seen.
int ManifestReader::nextByte() {
    if (ended_ || file_ == nullptr) {
        return kEndOfFile;
    }
    if (bufferPos_ == bufferEnd_) {
        bufferPos_ = 0;
        bufferEnd_ = std::fread(buffer_.get(), 1, readSize_, file_);
        // A failed read is not the end of the manifest.
        if (std::ferror(file_)) {
            bufferEnd_ = 0;
            ended_ = true;
            return kReadFailed;
        }
        if (bufferEnd_ == 0) {
            ended_ = true;
            return kEndOfFile;
        }
    }
    const int byte = buffer_[bufferPos_++];
    if (byte == kCtrlZ) {
        ended_ = true;
        return kEndOfFile;
    }
    return byte;
}

// A CR is held back until the next byte shows whether an LF follows: "a\r\r\n" gives "a\r". Once a
// line is too long, its bytes are still consumed up to the LF, so the next call starts at the next
// line.
ManifestReader::Result ManifestReader::readLine(std::string& line) {
    line.clear();
    bool sawAnything = false;
    bool tooLong = false;
    bool pendingCr = false;
    auto append = [&](char c) {
        if (line.size() < maxLineLength_) {
            line.push_back(c);
        } else {
            tooLong = true;
        }
    };

    int byte = nextByte();
    for (; byte >= 0; byte = nextByte()) {
        sawAnything = true;
        if (byte == '\n') {
            // A CR directly before the LF is dropped.
            return tooLong ? Result::LineTooLong : Result::Line;
        }
        if (pendingCr) {
            append('\r');
        }
        pendingCr = byte == '\r';
        if (!pendingCr) {
            append(static_cast<char>(byte));
        }
    }
    if (byte == kReadFailed) {
        line.clear();
        return Result::ReadError;
    }
    // sawAnything stays false only when the first byte read was already an end, so a file ending
    // in "\n" gives End rather than one more empty line.
    if (!sawAnything) {
        return Result::End;
    }
    // The last line had no LF; a CR at its very end is a lone CR and stays.
    if (pendingCr) {
        append('\r');
    }
    return tooLong ? Result::LineTooLong : Result::Line;
}

// "00", "+5" or an empty field make both sizes count as not stated, and the line falls back to its
// low 32 bits.
bool statesFullSizes(const ManifestFields& fields, TrueSizes& full) {
    // Strict, as the publisher writes them; anything else there is a field
    // this updater does not know, ignored as fields past the fourth always were.
    return fields.size() >= 7 && readStrictDecimal(fields[5], UINT64_MAX, full.packed) &&
           readStrictDecimal(fields[6], UINT64_MAX, full.unpacked);
}

std::optional<TrueSizes> trueSizesOf(const ManifestFields& fields) {
    if (fields.size() < 4) {
        return std::nullopt;
    }
    // A field that reads as negative is taken as its 32-bit pattern: "-1" stands for 4294967295.
    const TrueSizes low{static_cast<std::uint32_t>(readNumberField(fields[1])),
                        static_cast<std::uint32_t>(readNumberField(fields[2]))};
    TrueSizes full;
    if (!statesFullSizes(fields, full)) {
        return low;
    }
    constexpr std::uint64_t kLow32 = 0xFFFFFFFFu;
    // For a 5 GiB file, field 7 states 5368709120, whose low 32 bits are 1073741824; field 3 must
    // read as exactly that, or the line is no entry.
    if (full.packed > kMaxStatedSize || full.unpacked > kMaxStatedSize || (full.packed & kLow32) != low.packed ||
        (full.unpacked & kLow32) != low.unpacked) {
        return std::nullopt;
    }
    return full;
}

bool listsUnpackedSize(const ManifestFields& fields, std::uint64_t size) {
    const std::optional<TrueSizes> sizes = trueSizesOf(fields);
    // The spelling counts as well as the value: field 3 must be exactly the text listedLengthText
    // gives for the size.
    return sizes && sizes->unpacked == size && listedLengthText(size) == fields[2];
}

bool needsFullSizes(const TrueSizes& sizes) {
    // 4294967295 still fits in the low fields; from 4294967296 on, fields 6 and 7 are needed.
    constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
    return sizes.packed >= kWrap || sizes.unpacked >= kWrap;
}

std::string manifestOverEntryLimitText() {
    return "update.dat refused: more than " + std::to_string(kMaxManifestEntries) + " entries";
}

bool isSha256Field(const std::string& field) {
    return isLowerHex(field, 64);
}
