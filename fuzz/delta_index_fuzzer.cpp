// Arbitrary bytes as update.delta: the reader must never crash or grow
// without bound, and whatever it accepts must be exactly what the writer
// makes of the entries it read (the format has one spelling; a format 1
// index comes back as format 2, its first line alone changed), each entry
// passing the checks an updater relies on. In memory, with small limits so
// that short inputs reach every limit's edge.

#include <cstdint>
#include <string>
#include <string_view>

#include "format/delta_index.h"
#include "format/file_name_check.h"
#include "format/manifest.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    DeltaIndexLimits limits;
    limits.maxIndexBytes = 4096;
    limits.maxFiles = 4;
    limits.maxDeltasPerFile = 3;
    limits.maxDeltasTotal = 5;
    DeltaIndex index;
    std::string error;
    if (!parseDeltaIndex(input, limits, index, error)) {
        require(index.files.empty(), "a refused index leaves nothing");
        require(!error.empty(), "a refusal says why");
        return 0;
    }
    std::size_t deltas = 0;
    for (const auto& [name, file] : index.files) {
        std::string problem;
        require(isSafeFileName(name), "accepted names are safe");
        require(checkDeltaFile(file, limits, problem), "accepted entries pass the entry check");
        requireSizeHeldToListing(name, file.target.size);
        deltas += file.deltas.size();
    }
    require(index.files.size() <= limits.maxFiles && deltas <= limits.maxDeltasTotal, "totals within the limits");
    std::string output;
    require(formatDeltaIndex(index, output, error), "an accepted index can be written");
    std::string expected(input);
    const std::string_view format1 = deltaIndex::kFormat1Line;
    if (input.substr(0, format1.size()) == format1) expected.replace(0, format1.size(), deltaIndex::kFormatLine);
    require(output == expected, "an accepted index is the writer's own spelling");
    return 0;
}
