// The sink of one request over a run of deltas: each delta's slice staged
// in its own file, gaps and bytes past the run dropped, for answers of
// every kind (the range asked for, resumed, the whole delta file, bytes
// from elsewhere, cut short, running on), and a retry from the delta an
// answer cut short.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunks/delta_run_sink.h"
#include "support/temp_dir.h"

namespace {

using State = DeltaRunSink::State;

// The delta file: every byte tells its offset apart from its neighbours'.
std::string deltaFileBytes() {
    std::string bytes;
    for (int at = 0; at < 300; ++at) {
        bytes.push_back(static_cast<char>('!' + at % 90));
    }
    return bytes;
}
const std::string kDeltaFile = deltaFileBytes();

// Three deltas of the run [100, 250): a gap of 20 bytes after the first,
// the last two back to back.
struct Slice {
    std::uint64_t offset;
    std::uint64_t length;
};
const Slice kSlices[] = {{100, 60}, {180, 40}, {220, 30}};
constexpr std::uint64_t kRunStart = 100;
constexpr std::uint64_t kRunEnd = 250;

std::string slice(std::size_t delta) { return kDeltaFile.substr(kSlices[delta].offset, kSlices[delta].length); }

class RunFiles {
public:
    std::string path(std::size_t delta) const { return (dir_.path() / ("d" + std::to_string(delta))).string(); }
    DeltaRunSink sink() const {
        std::vector<DeltaRunSink::Delta> deltas;
        for (std::size_t at = 0; at < std::size(kSlices); ++at) {
            deltas.push_back({path(at), kSlices[at].offset, kSlices[at].length});
        }
        return DeltaRunSink(std::move(deltas));
    }

private:
    TempDir dir_;
};

// Hands the body over in pieces, as a transfer does, until the sink is complete.
bool feed(DeltaRunSink& sink, std::uint64_t bodyOffset, const std::string& body, std::size_t piece = 7) {
    if (!sink.begin(bodyOffset)) {
        return false;
    }
    for (std::size_t at = 0; at < body.size() && !sink.complete(); at += piece) {
        const std::string bytes = body.substr(at, piece);
        if (!sink.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
            return false;
        }
    }
    return true;
}

struct AnswerCase {
    const char* name;
    std::string stagedFirst;  // the first delta's bytes from an earlier run
    std::string stagedOther;  // bytes a later delta's file held (from some other run)
    std::uint64_t bodyOffset;
    std::uint64_t bodyEnd;  // the answer is the delta file's bytes [bodyOffset, bodyEnd)
    bool taken;
    std::vector<State> states;
    bool answeredWhole;
};

void PrintTo(const AnswerCase& answer, std::ostream* out) { *out << answer.name; }

const std::string kStagedFirst = kDeltaFile.substr(100, 25);
const std::vector<State> kAllStaged = {State::Staged, State::Staged, State::Staged};

const AnswerCase kAnswerCases[] = {
    {"RangeExactly", "", "", kRunStart, kRunEnd, true, kAllStaged, false},
    {"RangeResumed", kStagedFirst, "", kRunStart + 25, kRunEnd, true, kAllStaged, false},
    {"LaterDeltaStartsOver", "", "left over", kRunStart, kRunEnd, true, kAllStaged, false},
    {"WholeFile", "", "", 0, kDeltaFile.size(), true, kAllStaged, true},
    {"WholeFileOverStagedBytes", kStagedFirst, "left over", 0, kDeltaFile.size(), true, kAllStaged, true},
    {"OtherBytes", "", "", kRunStart + 1, kRunEnd, false, {State::Pending, State::Pending, State::Pending}, false},
    {"CutShort", "", "", kRunStart, 200, true, {State::Staged, State::Pending, State::Pending}, false},
    {"RunningOn", "", "", kRunStart, kDeltaFile.size(), true, kAllStaged, false},
};

class DeltaRunSinkAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DeltaRunSinkAnswers, StagesEachSliceOrRefuses) {
    const AnswerCase& answer = GetParam();
    RunFiles files;
    if (!answer.stagedFirst.empty()) {
        writeFileBytes(files.path(0), answer.stagedFirst);
    }
    if (!answer.stagedOther.empty()) {
        writeFileBytes(files.path(1), answer.stagedOther);
    }
    DeltaRunSink sink = files.sink();
    ASSERT_TRUE(sink.open());
    const std::uint64_t asked = sink.resumeFrom();
    EXPECT_EQ(sink.rangeEnd(), kRunEnd);

    const std::string body = kDeltaFile.substr(answer.bodyOffset, answer.bodyEnd - answer.bodyOffset);
    EXPECT_EQ(feed(sink, answer.bodyOffset, body), answer.taken);
    sink.endAttempt();

    EXPECT_EQ(sink.answeredWhole(), answer.answeredWhole);
    for (std::size_t at = 0; at < std::size(kSlices); ++at) {
        SCOPED_TRACE(at);
        EXPECT_EQ(sink.state(at), answer.states[at]);
        if (answer.states[at] == State::Staged) {
            EXPECT_EQ(readFileBytes(files.path(at)), slice(at));  // nothing past its end
        }
    }
    EXPECT_EQ(sink.complete(), answer.states == kAllStaged);
    if (!answer.taken) {
        EXPECT_EQ(sink.resumeFrom(), asked);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, DeltaRunSinkAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(DeltaRunSink, ResumesFromTheStagedBytesOfItsFirstDeltaOnly) {
    RunFiles files;
    writeFileBytes(files.path(0), kStagedFirst);
    writeFileBytes(files.path(1), "left over");
    DeltaRunSink sink = files.sink();
    ASSERT_TRUE(sink.open());
    EXPECT_EQ(sink.resumeFrom(), kRunStart + 25);
    EXPECT_EQ(sink.staged(0), 25u);
    EXPECT_EQ(sink.staged(1), 0u);
}

TEST(DeltaRunSink, ARetryGoesOnFromTheDeltaTheAnswerCutShort) {
    RunFiles files;
    DeltaRunSink sink = files.sink();
    ASSERT_TRUE(sink.open());
    ASSERT_TRUE(feed(sink, kRunStart, kDeltaFile.substr(kRunStart, 100)));  // up to 200: 20 bytes of the second
    sink.endAttempt();
    EXPECT_EQ(sink.stagedDeltas(), std::vector<std::size_t>{0});
    EXPECT_EQ(sink.resumeFrom(), 200u);
    EXPECT_EQ(sink.staged(1), 20u);

    ASSERT_TRUE(feed(sink, 200, kDeltaFile.substr(200, kRunEnd - 200)));
    sink.endAttempt();

    EXPECT_TRUE(sink.complete());
    EXPECT_EQ(sink.stagedDeltas(), (std::vector<std::size_t>{0, 1, 2}));
    for (std::size_t at = 0; at < std::size(kSlices); ++at) {
        EXPECT_EQ(readFileBytes(files.path(at)), slice(at)) << at;
    }
}

TEST(DeltaRunSink, ADeltaIsOnDiskAsSoonAsItsLastByteArrives) {
    RunFiles files;
    DeltaRunSink sink = files.sink();
    ASSERT_TRUE(sink.open());
    // One byte of the second delta in: the first is closed, a kill now keeps it.
    ASSERT_TRUE(feed(sink, kRunStart, kDeltaFile.substr(kRunStart, 81), 81));
    EXPECT_EQ(sink.state(0), State::Staged);
    EXPECT_EQ(readFileBytes(files.path(0)), slice(0));
}

TEST(DeltaRunSink, ADeltaThatCannotBeStagedFailsAlone) {
    TempDir dir;
    std::vector<DeltaRunSink::Delta> deltas;
    for (std::size_t at = 0; at < std::size(kSlices); ++at) {
        const auto folder = at == 1 ? dir.path() / "missing" : dir.path();
        deltas.push_back({(folder / ("d" + std::to_string(at))).string(), kSlices[at].offset, kSlices[at].length});
    }
    DeltaRunSink sink(deltas);
    ASSERT_TRUE(sink.open());

    ASSERT_TRUE(feed(sink, kRunStart, kDeltaFile.substr(kRunStart, kRunEnd - kRunStart)));

    EXPECT_TRUE(sink.complete());
    EXPECT_EQ(sink.state(1), State::Failed);
    EXPECT_EQ(sink.stagedDeltas(), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(readFileBytes(deltas[2].stagedPath), slice(2));
}

TEST(DeltaRunSink, RefusesDeltasOutOfOrderOrEmpty) {
    TempDir dir;
    const std::string path = (dir.path() / "d").string();
    EXPECT_FALSE(DeltaRunSink({{path, 100, 60}, {path + "1", 150, 10}}).open());
    EXPECT_FALSE(DeltaRunSink({{path, 100, 0}}).open());
    EXPECT_FALSE(DeltaRunSink({}).open());
}

}  // namespace
