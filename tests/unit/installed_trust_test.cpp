// What the journal may trust of a file the install batch put in place: the
// identity of the bytes it verified, never one taken after the rename (a
// program that rewrites the file at once is seen on the next start), and,
// in a keyed pass, the SHA-256 the install checked, so the next start does
// not read the file again.
#include <gtest/gtest.h>

#include <string>

#include "install/install_batch.h"
#include "pass/verified_files.h"
#include "support/temp_dir.h"
#include "support/trust_steps.h"
#include "support/zlib_stream.h"

namespace {

// The program that rewrites a file the moment it appears: told of the
// batch's renames before the journal is.
class RewriterAfterRename final : public InstallListener {
public:
    void aboutToInstall(const std::vector<InstalledEntry>&) override {}
    void installed(const std::vector<InstalledEntry>& files) override {
        for (const InstalledEntry& file : files) {
            flipOneByteInPlace(file.name);
        }
    }
};

VerifiedFilesSettings passAt(std::int64_t now, bool keyed) {
    VerifiedFilesSettings settings;
    settings.now = now;
    settings.requireHash = keyed;
    return settings;
}

void installPass(const VerifiedFile& file, bool keyed, InstallListener* next) {
    VerifiedFiles checks(passAt(1000, keyed), next);
    InstallBatch batch(&checks);
    batch.add(file);
    const std::vector<InstallOutcome> outcomes = batch.install();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].result, ReplaceResult::Replaced);
    checks.finishPass(ListedNames{});
}

TEST(InstalledTrust, AFileRewrittenRightAfterItsRenameIsReadOnTheNextStart) {
    TempDir dir;
    const ScopedWorkingDirectory inside(dir.path());
    const std::string bytes = pseudoRandomBytes(64 * 1024, 7);
    RewriterAfterRename rewriter;
    installPass(stagedFile("a.dat", bytes, false), false, &rewriter);
    ASSERT_NE(readFileBytes("a.dat"), bytes);

    VerifiedFiles next(passAt(2000, false), nullptr);
    EXPECT_FALSE(next.isCurrent(entryFor("a.dat", bytes, false))) << "the journal vouched for bytes never verified";
}

struct KeyedCase {
    const char* name;
    bool installChecked;      // the install checked the SHA-256
    std::int64_t checkedAt;   // of the record after the next keyed start
};

const KeyedCase kKeyedCases[] = {
    {"HashCheckedAtInstallIsTrusted", true, 1000},
    {"NoHashCheckedAtInstallIsReadOnce", false, 2000},
};

void PrintTo(const KeyedCase& c, std::ostream* out) { *out << c.name; }

class KeyedNextStart : public ::testing::TestWithParam<KeyedCase> {};

TEST_P(KeyedNextStart, ReadsAnInstalledFileOnlyWhenItsHashWasNotChecked) {
    TempDir dir;
    const ScopedWorkingDirectory inside(dir.path());
    const std::string bytes = pseudoRandomBytes(64 * 1024, 8);
    installPass(stagedFile("a.dat", bytes, GetParam().installChecked), true, nullptr);
    ASSERT_EQ(checkedAtOf("a.dat"), 1000);

    VerifiedFiles next(passAt(2000, true), nullptr);
    EXPECT_TRUE(next.isCurrent(entryFor("a.dat", bytes, true)));
    next.finishPass(ListedNames{});
    EXPECT_EQ(checkedAtOf("a.dat"), GetParam().checkedAt);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyedNextStart, ::testing::ValuesIn(kKeyedCases),
                         [](const ::testing::TestParamInfo<KeyedCase>& info) { return info.param.name; });

}  // namespace
