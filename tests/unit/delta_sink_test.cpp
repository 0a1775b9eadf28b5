// The sink of one delta's bytes: a range answered from where the staged
// bytes end, a 200 answer that is the whole delta file (its slice taken),
// and answers that start anywhere else.

#include <string>

#include <gtest/gtest.h>

#include "chunks/delta_sink.h"
#include "support/temp_dir.h"

namespace {

// The delta file: three deltas back to back; the one wanted is the second.
const std::string kDeltaFile = std::string(100, 'a') + std::string(60, 'b') + std::string(40, 'c');
constexpr std::uint64_t kOffset = 100;
constexpr std::uint64_t kLength = 60;

bool feed(DeltaSink& sink, std::uint64_t bodyOffset, const std::string& body) {
    if (!sink.begin(bodyOffset)) {
        return false;
    }
    // In pieces, as a transfer hands them over.
    for (std::size_t at = 0; at < body.size() && !sink.complete(); at += 7) {
        const std::string piece = body.substr(at, 7);
        if (!sink.write(reinterpret_cast<const unsigned char*>(piece.data()), piece.size())) {
            return false;
        }
    }
    return true;
}

struct AnswerCase {
    const char* name;
    std::string stagedBefore;  // from an earlier run
    std::uint64_t bodyOffset;  // where the answer starts in the delta file
    std::string body;
    bool taken;
};

const AnswerCase kAnswerCases[] = {
    {"RangeFromTheStart", "", kOffset, kDeltaFile.substr(kOffset, kLength), true},
    {"RangeResumed", std::string(25, 'b'), kOffset + 25, kDeltaFile.substr(kOffset + 25, kLength - 25), true},
    {"WholeFile", "", 0, kDeltaFile, true},
    {"WholeFileOverStagedBytes", std::string(25, 'b'), 0, kDeltaFile, true},
    {"StagedBytesLongerThanTheDelta", std::string(kLength + 5, 'z'), kOffset, kDeltaFile.substr(kOffset, kLength),
     true},
    {"OtherStart", "", kOffset + 1, kDeltaFile.substr(kOffset + 1), false},
};

class DeltaSinkAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DeltaSinkAnswers, StagesExactlyTheSliceOrRefuses) {
    const AnswerCase& answer = GetParam();
    TempDir dir;
    const auto path = dir.path() / "a.delta";
    if (!answer.stagedBefore.empty()) {
        writeFileBytes(path, answer.stagedBefore);
    }
    DeltaSink sink(path.string(), kOffset, kLength);
    ASSERT_TRUE(sink.open());

    const bool taken = feed(sink, answer.bodyOffset, answer.body);
    ASSERT_TRUE(sink.close());

    EXPECT_EQ(taken, answer.taken);
    if (answer.taken) {
        EXPECT_TRUE(sink.complete());
        EXPECT_EQ(readFileBytes(path), kDeltaFile.substr(kOffset, kLength));
        EXPECT_EQ(sink.answeredWhole(), answer.bodyOffset == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, DeltaSinkAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(DeltaSink, AsksForWhatIsNotStagedYet) {
    TempDir dir;
    const auto path = dir.path() / "a.delta";
    writeFileBytes(path, std::string(25, 'b'));
    DeltaSink sink(path.string(), kOffset, kLength);

    ASSERT_TRUE(sink.open());

    EXPECT_EQ(sink.staged(), 25u);
    EXPECT_EQ(sink.resumeFrom(), kOffset + 25);
    EXPECT_EQ(sink.rangeEnd(), kOffset + kLength);
    EXPECT_FALSE(sink.complete());
}

}  // namespace
