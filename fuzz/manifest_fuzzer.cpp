// Arbitrary bytes as update.dat: the reader must hand back exactly the lines
// a plain model of its text-mode rules predicts, and every line goes through
// the field readers, the sizes in full and the name check, whose promises
// are checked here.
//
// The reader runs with a line limit of 64 bytes and reads of 100 bytes
// instead of 64 KiB each: the same code, but short inputs reach the limit,
// its edges and the refills, and each input is read from memory, so an
// execution costs microseconds.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/file_name_check.h"
#include "format/manifest.h"
#include "format/working_files.h"

namespace {

constexpr std::size_t kLineLimit = 64;
// Reads of 100 bytes: lines and CR LF pairs fall across refills, and no
// 64 KiB buffer is made for each input.
constexpr std::size_t kReadSize = 100;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant failed: %s\n", what);
        std::abort();
    }
}

// A line as views of the input, so the model copies no bytes per line.
struct ExpectedLine {
    std::string_view text;
    bool tooLong;
};

// The reader's rules, stated the simple way: Ctrl-Z ends the file, LF ends a
// line and takes one CR before it along, an unterminated last line counts.
std::vector<ExpectedLine> modelLines(std::string_view bytes) {
    const std::size_t ctrlZ = bytes.find('\x1a');
    if (ctrlZ != std::string_view::npos) {
        bytes = bytes.substr(0, ctrlZ);
    }
    std::vector<ExpectedLine> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lf = bytes.find('\n', start);
        std::string_view text = bytes.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (lf != std::string_view::npos && !text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        const bool tooLong = text.size() > kLineLimit;
        if (tooLong) {
            text = text.substr(0, kLineLimit);
        }
        lines.push_back({std::move(text), tooLong});
        if (lf == std::string_view::npos) {
            break;
        }
        start = lf + 1;
    }
    return lines;
}

// strtoll in the C locale, clamped to 32 bits: what the field readers
// promise to match.
long long strtollOf(const std::string& field) {
    errno = 0;
    return std::strtoll(field.c_str(), nullptr, 10);
}

std::int32_t modelNumber(const std::string& field) {
    const long long value = strtollOf(field);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

std::uint32_t modelCrc(const std::string& field) {
    const long long value = strtollOf(field);
    if (value > INT32_MAX && value <= static_cast<long long>(UINT32_MAX)) {
        return static_cast<std::uint32_t>(value);
    }
    return static_cast<std::uint32_t>(modelNumber(field));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

void checkAcceptedName(const std::string& name) {
    require(!name.empty(), "accepted an empty name");
    require(name.front() != '/' && name.front() != '\\', "accepted an absolute name");
    require(name.find(':') == std::string::npos, "accepted a name with ':'");
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 && byte != 0x7F, "accepted a control character");
    }
    for (const char* own : {workingFiles::kManifest, workingFiles::kManifestSignature,
                            workingFiles::kInflateTarget, workingFiles::kStaging}) {
        require(!equalsIgnoringCase(name, own), "accepted a working file name");
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string_view component =
            std::string_view(name).substr(start, end == std::string::npos ? std::string::npos : end - start);
        require(!component.empty(), "accepted an empty component");
        require(component != "." && component != "..", "accepted a '.' or '..' component");
        require(component.back() != '.' && component.back() != ' ',
                "accepted a component ending in a dot or a space");
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

// The sizes in full agree with fields 2 and 3 in their low 32 bits and stay
// within the stated limit; only a line listing them in full (fields 6, 7)
// goes past 4 GiB.
void checkSizes(const ManifestFields& fields) {
    const std::optional<TrueSizes> sizes = trueSizesOf(fields);
    if (fields.size() < 4) {
        require(!sizes, "sizes of a line that is no entry");
        return;
    }
    TrueSizes stated;
    const bool statesFull = statesFullSizes(fields, stated);
    if (!sizes) {
        require(statesFull, "sizes refused without fields in full");
        return;
    }
    require(static_cast<std::uint32_t>(sizes->packed) == static_cast<std::uint32_t>(readNumberField(fields[1])) &&
                static_cast<std::uint32_t>(sizes->unpacked) ==
                    static_cast<std::uint32_t>(readNumberField(fields[2])),
            "sizes in full disagree with the 32-bit fields");
    require(sizes->packed <= kMaxStatedSize && sizes->unpacked <= kMaxStatedSize, "a size past the stated limit");
    require(statesFull || !needsFullSizes(*sizes), "4 GiB or more without fields in full");
    require(!statesFull || (sizes->packed == stated.packed && sizes->unpacked == stated.unpacked),
            "sizes stated in full not taken");
}

void checkLine(const std::string& line) {
    const ManifestFields fields = splitFields(line);
    std::string joined;
    joined.reserve(line.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        require(fields[i].find(',') == std::string::npos, "a field holds a comma");
        if (i != 0) {
            joined.push_back(',');
        }
        joined += fields[i];
    }
    require(joined == line, "fields do not join back into the line");

    for (const std::string& field : fields) {
        require(readNumberField(field) == modelNumber(field), "readNumberField differs from strtol");
        require(readCrcField(field) == modelCrc(field), "readCrcField differs from strtoul/strtol");
    }

    checkSizes(fields);
    for (const std::string* name : {&fields[0], &line}) {
        if (isSafeFileName(*name)) {
            checkAcceptedName(*name);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<ExpectedLine> expected =
        modelLines(std::string_view(reinterpret_cast<const char*>(data), size));
    // fmemopen only reads through the buffer in "rb" mode.
    ManifestReader reader(::fmemopen(const_cast<std::uint8_t*>(data), size, "rb"), kLineLimit, kReadSize);
    require(reader.isOpen(), "manifest did not open");
    std::string line;
    std::size_t index = 0;
    for (;;) {
        const ManifestReader::Result result = reader.readLine(line);
        if (result == ManifestReader::Result::End) {
            break;
        }
        require(index < expected.size(), "more lines than the bytes hold");
        require(line == expected[index].text, "line differs from the model");
        require((result == ManifestReader::Result::LineTooLong) == expected[index].tooLong,
                "line length verdict differs from the model");
        checkLine(line);
        ++index;
    }
    require(index == expected.size(), "fewer lines than the bytes hold");
    // Once at the end, the reader stays there.
    require(reader.readLine(line) == ManifestReader::Result::End, "reader restarted after End");
    return 0;
}
