/*
 * Tests CappedInflater, which inflates a zlib stream fed in pieces, hands output to a callback
 * through a caller buffer, and stops at a byte cap. inflateInPieces drives it like a download, one
 * piece per call until a status other than More, and collects the statuses, the accepted output
 * and the leftover input. More, StreamEnd, Corrupt, OverCap and OutputRefused are each reached by
 * at least one case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/zlib_stream.h"
#include "transfer/capped_inflate.h"

namespace {

struct Inflated {
    std::vector<CappedInflater::Status> statuses;
    std::string output;
    std::size_t unusedInput = 0;
};

// Feeds input in pieces of the given size, stopping at the first status
// other than More.
Inflated inflateInPieces(const std::string& input, std::size_t piece, std::uint64_t cap,
                         std::size_t refuseAfter = std::string::npos) {
    // refuseAfter limits what the callback accepts: a piece that would take the total past it is
    // refused whole and not appended. The default npos never refuses.
    CappedInflater inflater;
    EXPECT_TRUE(inflater.start());
    Inflated result;
    std::vector<unsigned char> buffer(4096);
    const auto take = [&](const unsigned char* data, std::size_t size) {
        if (result.output.size() + size > refuseAfter) {
            return false;
        }
        result.output.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    // For the cut-short input the loop ends because the input runs out, leaving More as the last
    // status.
    for (std::size_t at = 0; at < input.size(); at += piece) {
        const std::string part = input.substr(at, piece);
        const CappedInflater::Status status = inflater.inflate(
            reinterpret_cast<const unsigned char*>(part.data()), part.size(), cap, buffer, take);
        result.statuses.push_back(status);
        if (status != CappedInflater::Status::More) {
            break;
        }
    }
    result.unusedInput = inflater.unusedInput();
    // produced() must equal what the callback kept, so refused output is not counted.
    EXPECT_EQ(inflater.produced(), result.output.size());
    return result;
}

TEST(CappedInflater, TellsEachWayAStreamCanGo) {
    using Status = CappedInflater::Status;
    const std::string contents = pseudoRandomBytes(20000, 5);
    const std::string stream = zlibCompress(contents);
    std::string damaged = stream;
    // 0x01 as the first byte names no deflate method, so the stream is refused from the start.
    damaged[0] = '\x01';  // not a zlib header

    struct Case {
        const char* label;
        std::string input;
        std::size_t piece;
        std::uint64_t cap;
        std::size_t refuseAfter;
        Status last;
        std::size_t unusedInput;
    };
    // A cap of contents.size()-1 is one byte short of the 20000 inflated bytes, which gives
    // OverCap. refuseAfter 5000 stops output with OutputRefused. "tail" arrives in the same call
    // as the stream, so all 4 of its bytes are unused.
    const std::vector<Case> cases = {
        {"whole stream at once", stream, stream.size(), contents.size(), std::string::npos,
         Status::StreamEnd, 0},
        {"byte by byte", stream, 1, contents.size(), std::string::npos, Status::StreamEnd, 0},
        {"bytes after the end", stream + "tail", stream.size() + 4, contents.size(),
         std::string::npos, Status::StreamEnd, 4},
        {"cut short", stream.substr(0, stream.size() / 2), 100, contents.size(),
         std::string::npos, Status::More, 0},
        {"damaged header", damaged, 100, contents.size(), std::string::npos, Status::Corrupt, 0},
        {"one byte over the cap", stream, 100, contents.size() - 1, std::string::npos,
         Status::OverCap, 0},
        {"output refused", stream, 100, contents.size(), 5000, Status::OutputRefused, 0},
    };
    for (const Case& c : cases) {
        const Inflated result = inflateInPieces(c.input, c.piece, c.cap, c.refuseAfter);
        ASSERT_FALSE(result.statuses.empty()) << c.label;
        EXPECT_EQ(result.statuses.back(), c.last) << c.label;
        EXPECT_EQ(result.unusedInput, c.unusedInput) << c.label;
        // Even when a case fails, whatever came out is at most the cap and is a prefix of the
        // original.
        EXPECT_LE(result.output.size(), c.cap) << c.label;
        EXPECT_EQ(result.output, contents.substr(0, result.output.size())) << c.label;
        if (c.last == Status::StreamEnd) {
            EXPECT_EQ(result.output, contents) << c.label;
        }
    }
}

TEST(CappedInflater, InputAfterTheEndIsAllUnused) {
    const std::string stream = zlibCompress("abc");
    CappedInflater inflater;
    ASSERT_TRUE(inflater.start());
    std::vector<unsigned char> buffer(64);
    const auto ignore = [](const unsigned char*, std::size_t) { return true; };
    EXPECT_EQ(inflater.inflate(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(),
                               3, buffer, ignore),
              CappedInflater::Status::StreamEnd);
    const unsigned char more[7] = {};
    // Once the stream has ended, a further call still returns StreamEnd and counts all 7 new bytes
    // as unused.
    EXPECT_EQ(inflater.inflate(more, sizeof more, 3, buffer, ignore),
              CappedInflater::Status::StreamEnd);
    EXPECT_EQ(inflater.unusedInput(), sizeof more);
    inflater.stop();
    EXPECT_FALSE(inflater.running());
    // After stop() no stream is running, and inflate reports Corrupt rather than starting a new
    // one.
    EXPECT_EQ(inflater.inflate(more, sizeof more, 3, buffer, ignore),
              CappedInflater::Status::Corrupt);  // no stream running
}

}  // namespace
