// Arbitrary bytes as the packed stream of one fixed manifest entry (its
// length, CRC-32, SHA-256), fed to the entry sink in pieces as a transfer
// would, and, for a resumable entry, partly from packed bytes a cut-off run
// left in staging. The sink must agree with zlib inflating the whole stream
// on its own: the same bytes out (as their count, CRC-32 and SHA-256) while
// they fit the listed length, then refused at its cap, never one byte more
// whatever the stream's length or what it inflates to; packed bytes past
// the listed packed size and its allowance refused; a damaged stream told
// as damaged; and only the entry's own bytes pass every check.
//
//   input: [mode: bit 7 resumable, bits 0-6 piece size] [staged length/16]
//          [the stream]

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>
#include <zlib.h>

#include "fuzz_support.h"
#include "format/manifest.h"
#include "pass/entry_sink.h"

namespace {

// Past the listed length zlib is asked for only this much more: enough to
// show that the sink stopped.
constexpr std::size_t kModelSlack = 16 * 1024;

struct FixedEntry {
    std::string bytes;
    std::uint32_t crc = 0;
    std::string sha256;
    std::uint32_t packedLength = 0;
};

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

const FixedEntry& fixedEntry() {
    static const FixedEntry entry = [] {
        require(sodium_init() >= 0, "libsodium starts");
        FixedEntry made;
        for (int i = 0; i < 640; ++i) {
            made.bytes += "entry line " + std::to_string(i * 7919 % 1000) + "\n";
        }
        made.crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(made.bytes.data()), static_cast<uInt>(made.bytes.size())));
        made.sha256 = sha256Hex(made.bytes);
        uLongf packed = compressBound(made.bytes.size());
        std::vector<Bytef> buffer(packed);
        require(compress(buffer.data(), &packed, reinterpret_cast<const Bytef*>(made.bytes.data()),
                         made.bytes.size()) == Z_OK,
                "the fixed entry packs");
        made.packedLength = static_cast<std::uint32_t>(packed);
        return made;
    }();
    return entry;
}

struct Model {
    std::string out;  // up to the listed length plus the slack
    bool ended = false;
    bool damaged = false;
};

// The model's inflater and output, made once and reset for every input:
// what an execution costs is then the sink's work, not the model's
// allocations (a zlib window and a growing string each time).
class ModelInflater {
public:
    ModelInflater() { require(inflateInit(&stream_) == Z_OK, "zlib starts"); }
    ~ModelInflater() { inflateEnd(&stream_); }
    ModelInflater(const ModelInflater&) = delete;
    ModelInflater& operator=(const ModelInflater&) = delete;

    const Model& inflateAlone(const unsigned char* data, std::size_t size, std::size_t limit) {
        require(inflateReset(&stream_) == Z_OK, "zlib starts again");
        model_.out.clear();
        model_.out.reserve(limit + sizeof buffer_);
        model_.ended = false;
        model_.damaged = false;
        stream_.next_in = const_cast<unsigned char*>(data);
        stream_.avail_in = static_cast<uInt>(size);
        while (model_.out.size() < limit) {
            stream_.next_out = buffer_;
            stream_.avail_out = sizeof buffer_;
            const int status = inflate(&stream_, Z_NO_FLUSH);
            model_.out.append(reinterpret_cast<char*>(buffer_), sizeof buffer_ - stream_.avail_out);
            if (status == Z_STREAM_END) {
                model_.ended = true;
                break;
            }
            if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_STREAM_ERROR ||
                status == Z_MEM_ERROR) {
                model_.damaged = true;
                break;
            }
            if (status == Z_BUF_ERROR || (stream_.avail_in == 0 && stream_.avail_out != 0)) {
                break;
            }
        }
        return model_;
    }

private:
    z_stream stream_{};
    unsigned char buffer_[4096];
    Model model_;
};

// Feeds bytes as one attempt of a transfer: begin, then pieces until the
// sink refuses or is complete.
void feed(EntrySink& sink, std::uint64_t offset, const unsigned char* data, std::size_t size, std::size_t piece) {
    if (!sink.begin(offset)) {
        return;
    }
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t length = std::min(piece, size - at);
        if (!sink.write(data + at, length) || sink.complete()) {
            return;
        }
    }
}

// The one staged file of this process, written over (truncated) by every
// input that stages bytes and removed once at exit: creating and unlinking
// it for every execution cost more than the bytes written.
struct StagedFile {
    const std::string path = scratchPath("packed");
    ~StagedFile() { std::remove(path.c_str()); }
};

bool writeFile(const std::string& path, const unsigned char* data, std::size_t size) {
    FileHandle file(std::fopen(path.c_str(), "wb"));
    return file && std::fwrite(data, 1, size, file.get()) == size && closeFile(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const FixedEntry& entry = fixedEntry();
    const bool resumable = (data[0] & 0x80) != 0;
    const std::size_t piece = (data[0] & 0x7F) + 1u;
    const std::size_t stagedWanted = data[1] * 16u;
    const unsigned char* stream = data + 2;
    const std::size_t streamSize = size - 2;

    EntryFiles files;
    files.outputPath = "/dev/null";  // the sink's own CRC-32 and SHA-256 say what it wrote
    if (resumable) {
        static const StagedFile staged;
        files.packedPath = staged.path;
        const std::size_t length = std::min(stagedWanted, streamSize);
        require(writeFile(files.packedPath, stream, length), "staged bytes written");
    }
    EntryLimits limits;
    limits.packedSize = entry.packedLength;
    limits.unpackedSize = entry.bytes.size();
    limits.wantSha256 = true;

    EntrySink sink(files, limits);
    std::uint64_t resumeFrom = 0;
    require(sink.open(resumeFrom), "the sink opens");
    require(resumeFrom <= streamSize, "resumes within what was staged");
    // The server sends what was asked for: the rest, or everything.
    feed(sink, resumeFrom, stream + resumeFrom, streamSize - resumeFrom, piece);
    const EntryResult result = sink.finish();

    static ModelInflater inflater;
    const Model& model = inflater.inflateAlone(stream, streamSize, entry.bytes.size() + kModelSlack);
    require(result.packedBytes <= streamSize, "no more packed bytes than sent");
    require(result.unpackedBytes <= entry.bytes.size(), "never a byte past the listed length");
    require(result.packedBytes <= entry.packedLength + kPackedSizeAllowance, "packed bytes held to their allowance");
    if (streamSize > entry.packedLength + kPackedSizeAllowance) {
        require(result.overLimit || result.corrupt || sink.complete() || result.streamEnded,
                "a stream far past its packed size is refused");
        return 0;  // the model below reads the whole input
    }
    require(!result.writeFailed, "writes to the output succeed");
    require(result.unpackedBytes <= model.out.size(), "no more bytes out than the stream holds");
    const std::string_view written = std::string_view(model.out).substr(0, result.unpackedBytes);
    require(result.crc == static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(written.data()),
                                                           static_cast<uInt>(written.size()))),
            "the CRC-32 is that of the bytes written");
    require(result.sha256 == sha256Hex(written), "the SHA-256 is that of the bytes written");
    if (model.out.size() <= entry.bytes.size()) {
        // Within the listed length nothing is refused for its size.
        require(!result.overLimit, "bytes within the listed length are taken");
        // Of a damaged stream, what zlib gave in the step that found the
        // damage depends on the piece sizes, and is dropped either way.
        require(model.damaged || result.unpackedBytes == model.out.size(), "every byte of the stream is written");
        require(result.streamEnded == model.ended, "the end of the stream seen as zlib sees it");
        require(result.corrupt == model.damaged, "damage seen as zlib sees it");
    } else {
        // Damage zlib finds in the step that would pass the cap (past what
        // the model looked at) ends the stream first, just as well.
        require((result.overLimit || result.corrupt) && result.unpackedBytes <= entry.bytes.size(),
                "the output is cut off at its cap");
    }
    const bool passesChecks = result.streamEnded && result.unpackedBytes == entry.bytes.size() &&
                              result.crc == entry.crc && result.sha256 == entry.sha256;
    require(!passesChecks || written == entry.bytes, "only the entry's own bytes pass every check");
    return 0;
}
