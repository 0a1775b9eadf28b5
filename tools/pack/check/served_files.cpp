// The listed files and their chunks, a round of files at a time ─► one
// stream check each, on the engine side by side, the progress meter
// counting ─► a report row for each
// that would fail an updater, one row per caching header that would hurt;
// then one Range request on the first file that passed.
#include "check/served_files.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "base/log_text.h"
#include "base/text.h"
#include "check/cache_rules.h"
#include "check/stream_check.h"
#include "check/transfer_run.h"
#include "format/manifest.h"
#include "pack/progress.h"
#include "transfer/file_url.h"

namespace pack {

namespace {

struct Target {
    std::string subject;  // as the report names it
    std::string listedBy;  // "update.dat" or "update.idx"
    std::unique_ptr<StreamCheckSink> sink;
    std::string fileName;  // the packed file fetched (a chunk: the file it is part of)
};

std::string listedText(std::uint64_t count, const std::string& listedBy) {
    return listedBy + " lists " + unsignedDecimalText(count);
}

// What is wrong with one stream that arrived; empty when nothing.
std::string streamProblems(const StreamVerdict& verdict, const StreamExpectation& expected,
                           const std::string& listedBy) {
    std::vector<std::string> why;
    if (verdict.longer) {
        // Taken no further than the listed size here; the updater takes its
        // allowance past it, then ends the transfer.
        why.push_back("longer than the " + unsignedDecimalText(expected.packedBytes) + " bytes " + listedBy +
                      " lists" +
                      (expected.chunkName ? ""
                                          : " (updaters take at most " +
                                                unsignedDecimalText(expected.packedBytes + kPackedSizeAllowance) +
                                                " bytes of it and log a wrong size)"));
    } else if (verdict.packedBytes != expected.packedBytes) {
        why.push_back(unsignedDecimalText(verdict.packedBytes) + " bytes, " +
                      listedText(expected.packedBytes, listedBy));
    }
    if (verdict.notZlib) {
        why.push_back("not a valid zlib stream");
    } else if (verdict.notAtFullFlush) {
        why.push_back("its segment does not end at a full flush");
    } else if (!verdict.streamEnded && !verdict.longer) {
        why.push_back("the zlib stream ends early");
    } else if (verdict.bytesAfterStream) {
        why.push_back("bytes after the end of the zlib stream");
    }
    if (verdict.streamEnded && verdict.unpackedBytes != expected.unpackedBytes) {
        why.push_back("unpacks to " + unsignedDecimalText(verdict.unpackedBytes) + " bytes, " +
                      listedText(expected.unpackedBytes, listedBy));
    } else if (verdict.streamEnded && expected.crc && verdict.crc != *expected.crc) {
        why.push_back("unpacks to other bytes than " + listedBy + " lists (another CRC-32)");
    } else if (verdict.streamEnded && expected.chunkName && !verdict.nameMatches) {
        why.push_back("unpacks to other bytes than the chunk's name says");
    }
    std::string text;
    for (const std::string& part : why) {
        text += (text.empty() ? "" : "; ") + part;
    }
    return text;
}

// Packed files that no cache may keep: one row per header value.
class CachingTally {
public:
    void take(const std::string& subject, const CachingHeaders& headers) {
        const std::string problem = packedCachingProblem(headers);
        if (!problem.empty()) {
            auto [it, added] = byProblem_.try_emplace(problem, subject, 0);
            ++it->second.second;
        }
    }
    void report(CheckReport& report) const {
        for (const auto& [problem, seen] : byProblem_) {
            const std::size_t others = seen.second - 1;
            report.warning(seen.first + (others > 0 ? " and " + std::to_string(others) + " more" : ""),
                           problem);
        }
    }

private:
    std::map<std::string, std::pair<std::string, std::size_t>> byProblem_;
};

// Files whose sinks and requests exist at one time: memory stays flat
// however many files the manifest lists, and the engine is never short of
// work for long.
constexpr std::size_t kFilesPerRound = 512;

const ChunkedFile* chunksOf(const ServedFilesCheck& check, const ListedFile& file) {
    if (check.index == nullptr) {
        return nullptr;
    }
    const auto chunked = check.index->files.find(file.name);
    return chunked == check.index->files.end() ? nullptr : &chunked->second;
}

// The files from first (up to kFilesPerRound of them) and their chunks.
std::vector<Target> targetsOf(const ServedFilesCheck& check, std::size_t first) {
    std::vector<Target> targets;
    const std::size_t end = std::min(check.files.size(), first + kFilesPerRound);
    for (std::size_t at = first; at < end; ++at) {
        const ListedFile& file = check.files[at];
        StreamExpectation expected;
        expected.packedBytes = file.packed;
        expected.unpackedBytes = file.unpacked;
        expected.crc = file.crc;
        targets.push_back({file.name, "update.dat", std::make_unique<StreamCheckSink>(expected), file.name});
        const ChunkedFile* chunked = chunksOf(check, file);
        for (std::size_t i = 0; chunked != nullptr && i < chunked->chunks.size(); ++i) {
            const IndexedChunk& chunk = chunked->chunks[i];
            StreamExpectation chunkExpected;
            chunkExpected.packedBytes = chunk.packedLength;
            chunkExpected.unpackedBytes = chunk.length;
            chunkExpected.chunkName = chunk.name;
            chunkExpected.packedOffset = chunk.packedOffset;
            targets.push_back({file.name + " chunk " + std::to_string(i), "update.idx",
                               std::make_unique<StreamCheckSink>(chunkExpected), file.name});
        }
    }
    return targets;
}

// How many transfers the check makes and the bytes they bring.
std::pair<std::size_t, std::uint64_t> workOf(const ServedFilesCheck& check) {
    std::size_t transfers = 0;
    std::uint64_t bytes = 0;
    for (const ListedFile& file : check.files) {
        ++transfers;
        bytes += file.packed;
        if (const ChunkedFile* chunked = chunksOf(check, file)) {
            transfers += chunked->chunks.size();
            for (const IndexedChunk& chunk : chunked->chunks) {
                bytes += chunk.packedLength;
            }
        }
    }
    return {transfers, bytes};
}

// Stops at the first bytes: only how the server answered matters.
class RangeProbeSink final : public TransferSink {
public:
    bool begin(std::uint64_t offset) override {
        offset_ = offset;
        return true;
    }
    bool write(const unsigned char*, std::size_t size) override {
        received_ += size;
        return true;
    }
    bool complete() const override { return received_ > 0; }
    std::uint64_t offset() const { return offset_; }

private:
    std::uint64_t offset_ = 0;
    std::uint64_t received_ = 0;
};

// On the first file that passed its check and is long enough to split.
void probeRanges(TransferEngine& engine, const ServedFilesCheck& check,
                 const std::set<std::string>& failed, CheckReport& report) {
    const ListedFile* probed = nullptr;
    for (const ListedFile& file : check.files) {
        if (file.packed >= 2 && failed.count(file.name) == 0) {
            probed = &file;
            break;
        }
    }
    if (probed == nullptr) {
        return;
    }
    RangeProbeSink sink;
    const std::uint64_t from = probed->packed / 2;
    TransferResult ended;
    runToEnd(engine, {TransferRequest{0, buildFileUrl(check.siteUrl, probed->name), from, &sink}},
             [&](const TransferResult& result) { ended = result; });
    const std::string asked = "a Range request (bytes=" + unsignedDecimalText(from) + "-) for " +
                              loggedText(probed->name);
    if (ended.succeeded && sink.offset() == from) {
        return;
    }
    if (ended.succeeded) {
        report.warning("ranges", asked + " was answered with the whole file (HTTP " +
                                     decimalText(ended.httpStatus) +
                                     "): a transfer cut off starts again from the beginning");
    } else {
        report.warning("ranges", asked + " failed (" + failureText(ended) +
                                     "): a transfer cut off starts again from the beginning");
    }
}

// What one round of files and chunks found, each ended transfer judged.
struct Round {
    const ServedFilesCheck& check;
    CheckReport& report;
    ProgressMeter& meter;
    CachingTally& caching;
    std::set<std::string>& failed;

    std::string hintOf(const Target& target) const {
        const std::string hint = check.nameHint ? check.nameHint(target.subject) : "";
        return hint.empty() ? "" : "; " + hint;
    }

    void judge(Target& target, const TransferResult& result) {
        const StreamVerdict verdict = target.sink->finish();
        meter.addBytes(verdict.packedBytes);
        meter.fileDone();
        if (target.sink->answeredWhole()) {
            return;  // the ranges probe tells of it once
        }
        if (!result.succeeded && !result.refusedBySink) {
            report.problem(loggedText(target.subject), failureText(result) + hintOf(target));
            failed.insert(target.subject);
            return;
        }
        const std::string problems = streamProblems(verdict, target.sink->expected(), target.listedBy);
        if (!problems.empty()) {
            report.problem(loggedText(target.subject), problems + hintOf(target));
            failed.insert(target.subject);
        }
        caching.take(loggedText(target.subject), target.sink->headers());
    }

    std::size_t run(TransferEngine& engine, std::size_t first) {
        std::vector<Target> targets = targetsOf(check, first);
        std::vector<TransferRequest> requests;
        for (std::size_t id = 0; id < targets.size(); ++id) {
            const StreamExpectation& expected = targets[id].sink->expected();
            TransferRequest request{id, buildFileUrl(check.siteUrl, targets[id].fileName), 0, targets[id].sink.get()};
            if (expected.chunkName) {
                // Its segment alone, as the updater asks for it.
                request.resumeFrom = expected.packedOffset;
                request.rangeEnd = expected.packedOffset + expected.packedBytes;
            }
            requests.push_back(std::move(request));
        }
        runToEnd(engine, std::move(requests), [&](const TransferResult& result) {
            Target& target = targets.at(result.id);
            judge(target, result);
            target.sink.reset();  // its inflater's memory goes now
        });
        return targets.size();
    }
};

}  // namespace

ServedFilesCount checkServedFiles(TransferEngine& engine, const ServedFilesCheck& check,
                                  CheckReport& report, FILE* err) {
    const auto [transfers, totalBytes] = workOf(check);
    ProgressMeter meter(transfers, totalBytes, check.progress, err);
    CachingTally caching;
    std::set<std::string> failed;
    Round round{check, report, meter, caching, failed};
    std::size_t targets = 0;
    for (std::size_t first = 0; first < check.files.size(); first += kFilesPerRound) {
        targets += round.run(engine, first);
    }
    meter.finish();
    caching.report(report);
    probeRanges(engine, check, failed, report);
    ServedFilesCount count;
    count.files = check.files.size();
    count.chunks = targets - check.files.size();
    return count;
}

}  // namespace pack
