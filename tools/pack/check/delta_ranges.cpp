// Each listed delta ─► a range request for its bytes of the delta file
// ─► DeltaRangeSink walks the zstd frame piece by piece (header, then
// block headers, skipping block contents, then the checksum) ─► what an
// updater would refuse, one row per delta.
#include "check/delta_ranges.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: the window a frame asks for
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <span>

#include <sodium.h>

#include "base/checksum.h"
#include "base/log_text.h"
#include "base/text.h"
#include "check/transfer_run.h"
#include "format/binary_delta.h"
#include "transfer/file_url.h"

namespace pack {
namespace {

// A zstd frame as its bytes arrive: where it ends, and what its header says.
class DeltaFrameWalk {
public:
    void feed(const unsigned char* data, std::size_t size) {
        while (size > 0 && state_ != State::Ended && state_ != State::Broken) {
            const std::size_t used = step(data, size);
            data += used;
            size -= used;
            received_ += used;
        }
        afterFrame_ += size;
        received_ += size;
    }

    bool broken() const { return state_ == State::Broken; }
    bool ended() const { return state_ == State::Ended; }
    bool headerRead() const { return headerRead_; }
    const ZSTD_frameHeader& header() const { return header_; }
    std::uint64_t received() const { return received_; }
    std::uint64_t frameLength() const { return received_ - afterFrame_; }

private:
    enum class State { Header, BlockHeader, BlockBody, Checksum, Ended, Broken };
    static constexpr std::size_t kBlockHeaderBytes = 3;
    static constexpr std::size_t kChecksumBytes = 4;

    // Takes some of data (at least one byte); returns how many.
    std::size_t step(const unsigned char* data, std::size_t size) {
        switch (state_) {
            case State::Header: return takeHeaderByte(data[0]);
            case State::BlockHeader: return takeBlockHeader(data, size);
            case State::BlockBody:
            case State::Checksum: return skip(size);
            default: return size;
        }
    }

    // One byte at a time: the header's length shows only as it comes.
    std::size_t takeHeaderByte(unsigned char byte) {
        pending_.push_back(static_cast<char>(byte));
        const std::size_t needed = ZSTD_getFrameHeader(&header_, pending_.data(), pending_.size());
        if (ZSTD_isError(needed) || (needed == 0 && header_.frameType != ZSTD_frame) ||
            (needed != 0 && pending_.size() >= ZSTD_FRAMEHEADERSIZE_MAX)) {
            state_ = State::Broken;
        } else if (needed == 0) {
            headerRead_ = true;
            pending_.clear();
            state_ = State::BlockHeader;
        }
        return 1;
    }

    std::size_t takeBlockHeader(const unsigned char* data, std::size_t size) {
        const std::size_t taken = std::min(size, kBlockHeaderBytes - pending_.size());
        pending_.append(reinterpret_cast<const char*>(data), taken);
        if (pending_.size() < kBlockHeaderBytes) return taken;
        const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(pending_[i])}; };
        const std::uint32_t fields = byte(0) | byte(1) << 8 | byte(2) << 16;
        pending_.clear();
        lastBlock_ = (fields & 1) != 0;
        const std::uint32_t type = (fields >> 1) & 3;
        const std::uint32_t length = fields >> 3;
        constexpr std::uint32_t kRaw = 0, kRle = 1, kCompressed = 2;
        if (type != kRaw && type != kRle && type != kCompressed) {
            state_ = State::Broken;
            return taken;
        }
        toSkip_ = type == kRle ? 1 : length;
        state_ = State::BlockBody;
        if (toSkip_ == 0) endBlock();
        return taken;
    }

    std::size_t skip(std::size_t size) {
        const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(size, toSkip_));
        toSkip_ -= taken;
        if (toSkip_ == 0) {
            if (state_ == State::Checksum) {
                state_ = State::Ended;
            } else {
                endBlock();
            }
        }
        return taken;
    }

    void endBlock() {
        if (!lastBlock_) {
            state_ = State::BlockHeader;
        } else if (header_.checksumFlag) {
            state_ = State::Checksum;
            toSkip_ = kChecksumBytes;
        } else {
            state_ = State::Ended;
        }
    }

    State state_ = State::Header;
    std::string pending_;
    ZSTD_frameHeader header_{};
    bool headerRead_ = false;
    bool lastBlock_ = false;
    std::uint64_t toSkip_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t afterFrame_ = 0;
};

// A delta's range as it arrives: its frame walked and its bytes hashed on
// the way, none kept, so a delta of any length costs the same memory.
class DeltaRangeSink final : public TransferSink {
public:
    DeltaRangeSink(std::uint64_t offset, std::uint64_t length) : offset_(offset), length_(length) {}

    bool begin(std::uint64_t offset) override {
        answeredOther_ = offset != offset_;
        walk_ = DeltaFrameWalk();
        crypto_hash_sha256_init(&sha256_);
        return !answeredOther_;
    }
    bool write(const unsigned char* data, std::size_t size) override {
        // One byte past the listed length shows it is longer; no need for more.
        const std::uint64_t room = length_ + 1 - std::min(length_ + 1, walk_.received());
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
        walk_.feed(data, taken);
        crypto_hash_sha256_update(&sha256_, data, taken);
        return size <= room;
    }
    bool answeredOther() const { return answeredOther_; }
    const DeltaFrameWalk& walk() const { return walk_; }
    // The SHA-256 of what came (lowercase hex); once, at the end.
    std::string sha256() {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&sha256_, digest);
        char hex[crypto_hash_sha256_BYTES * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
        return hex;
    }

private:
    std::uint64_t offset_;
    std::uint64_t length_;
    bool answeredOther_ = false;
    DeltaFrameWalk walk_;
    crypto_hash_sha256_state sha256_{};
};

struct DeltaTarget {
    std::string subject;
    std::string deltaFile;
    const FileVersion* target;
    const IndexedDelta* delta;
    std::unique_ptr<DeltaRangeSink> sink;
};

// What an updater would refuse in the bytes that came; empty when nothing.
std::string frameProblems(DeltaRangeSink& sink, const FileVersion& target, const IndexedDelta& delta) {
    const DeltaFrameWalk& walk = sink.walk();
    const std::string listed = unsignedDecimalText(delta.length);
    if (walk.received() > delta.length) return "longer than the " + listed + " bytes update.delta lists";
    if (!walk.headerRead() || walk.broken()) {
        return walk.received() < delta.length ? unsignedDecimalText(walk.received()) + " bytes, update.delta lists " +
                                                    listed
                                              : "not a zstd frame";
    }
    const ZSTD_frameHeader& header = walk.header();
    if (header.frameContentSize != target.size) {
        return header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN
                   ? std::string("its zstd frame states no content size")
                   : "its zstd frame makes " + unsignedDecimalText(header.frameContentSize) +
                         " bytes, update.delta lists " + unsignedDecimalText(target.size);
    }
    const int windowLog = deltaWindowLog(delta.base.size, target.size);
    if (windowLog == 0 || header.windowSize > (std::uint64_t{1} << windowLog)) {
        return "its zstd frame asks for a window of " + unsignedDecimalText(header.windowSize) +
               " bytes, more than the listed sizes need";
    }
    if (header.dictID != 0 || !header.checksumFlag) return "its zstd frame names a dictionary or has no checksum";
    if (!walk.ended()) {
        if (walk.received() < delta.length) {
            return unsignedDecimalText(walk.received()) + " bytes, update.delta lists " + listed;
        }
        return "its zstd frame goes on past the " + listed + " bytes update.delta lists";
    }
    if (walk.frameLength() != delta.length) {
        return "its zstd frame ends after " + unsignedDecimalText(walk.frameLength()) + " of the " + listed +
               " bytes update.delta lists";
    }
    // Updaters refuse to decode bytes other than those the index names.
    if (sink.sha256() != delta.sha256) return "its bytes are not those update.delta lists (SHA-256)";
    return "";
}

// Delta files answered whole instead of the range asked for: told once.
struct WholeAnswers {
    std::size_t count = 0;
    std::string first;
};

// Files whose deltas are asked for at one time, so memory stays flat.
constexpr std::size_t kFilesPerRound = 512;

// The deltas of one round of files, checked; how many there were.
std::size_t checkRound(TransferEngine& engine, const std::string& siteUrl, std::span<const ListedFile> files,
                       const DeltaIndex& deltas, CheckReport& report, WholeAnswers& whole) {
    std::vector<DeltaTarget> targets;
    std::vector<TransferRequest> requests;
    for (const ListedFile& file : files) {
        const auto listed = deltas.files.find(file.name);
        if (listed == deltas.files.end()) continue;
        const std::string url = buildFileUrl(siteUrl, deltaFilePath(listed->second));
        for (std::size_t i = 0; i < listed->second.deltas.size(); ++i) {
            const IndexedDelta& delta = listed->second.deltas[i];
            targets.push_back({file.name + " delta " + std::to_string(i), deltaFilePath(listed->second),
                               &listed->second.target, &delta,
                               std::make_unique<DeltaRangeSink>(delta.offset, delta.length)});
            TransferRequest request{targets.size() - 1, url, delta.offset, targets.back().sink.get()};
            request.rangeEnd = delta.offset + delta.length;
            requests.push_back(std::move(request));
        }
    }
    runToEnd(engine, std::move(requests), [&](const TransferResult& result) {
        DeltaTarget& target = targets.at(result.id);
        const std::string subject = loggedText(target.subject);
        // A whole delta file for a first delta comes at offset 0 too: the status tells.
        if (target.sink->answeredOther() || result.httpStatus == 200) {
            if (whole.count++ == 0) whole.first = loggedText(target.deltaFile);
        } else if (!result.succeeded && !result.refusedBySink) {
            report.problem(subject, failureText(result));
        } else {
            const std::string problems = frameProblems(*target.sink, *target.target, *target.delta);
            if (!problems.empty()) report.problem(subject, problems);
        }
        target.sink.reset();
    });
    return targets.size();
}

}  // namespace

std::size_t checkDeltaRanges(TransferEngine& engine, const std::string& siteUrl, std::span<const ListedFile> files,
                             const DeltaIndex& deltas, CheckReport& report) {
    WholeAnswers whole;
    std::size_t checked = 0;
    for (std::size_t first = 0; first < files.size(); first += kFilesPerRound) {
        const std::size_t count = std::min(kFilesPerRound, files.size() - first);
        checked += checkRound(engine, siteUrl, files.subspan(first, count), deltas, report, whole);
    }
    if (whole.count > 0) {
        report.warning("delta ranges", "a range of " + whole.first + (whole.count > 1 ? " and " +
                       std::to_string(whole.count - 1) + " more" : std::string()) +
                       " was answered with the whole delta file (HTTP 200): players fetch more than the delta");
    }
    return checked;
}

}  // namespace pack
