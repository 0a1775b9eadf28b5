// quorvel-pack on a release whose names common web servers refuse or treat
// specially: it warns, naming the server setting, and packs anyway.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pack_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Every test starts from a release of five files. Three names draw a warning in the default run.
// ui/app.js.gz is named only inside the ui/app.js warning, and data/level1.map draws none.
class PackServerNames : public ::testing::Test {
protected:
    PackServerNames() {
        // Each file holds its own name, so no two files have the same bytes.
        for (const char* name : {"data/level1.map", "shader.var.bin", "ui/app.js", "ui/app.js.gz",
                                 "data/.htmlcache"}) {
            writeFileBytes(release() / name, std::string("bytes of ") + name + "\n");
        }
    }
    fs::path release() const { return dir_.path() / "release"; }
    fs::path out() const { return dir_.path() / "out"; }

    TempDir dir_;
};

TEST_F(PackServerNames, AreWarnedAboutAndPackedAnyway) {
    const PackOutcome run = runPackTool({"--quiet", release().string(), out().string()});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The whole of stderr is compared. It holds three warnings in this order, each naming the
    // server rule. A summary follows that counts three and points to --strict-names. Any new or
    // reworded warning fails here.
    EXPECT_EQ(run.err,
              "quorvel-pack: warning: \"data/.htmlcache\": \".htmlcache\" starts with '.ht': "
              "Apache's '^\\.ht' rule answers 403 (<FilesMatch \"^\\.ht\"> Require all denied, in "
              "apache2.conf)\n"
              "quorvel-pack: warning: \"shader.var.bin\": '.var' in the name: Apache's Debian "
              "mime.conf answers 500, reading it as a type map (AddHandler type-map var)\n"
              "quorvel-pack: warning: \"ui/app.js\": \"ui/app.js.gz\" beside it: nginx with "
              "gzip_static always answers a request for it with the bytes of the .gz file\n"
              "quorvel-pack: 3 warnings about names common web servers refuse or serve "
              "otherwise; packed anyway (--strict-names refuses them)\n");
    // update.dat is the manifest. Every warned name must still be packed beside it.
    for (const char* name : {"update.dat", "shader.var.bin", "ui/app.js", "ui/app.js.gz",
                             "data/.htmlcache"}) {
        EXPECT_TRUE(fs::exists(out() / name)) << name;
    }
}

// Names only some Windows machines alias (a device name current Windows
// reserves, a short name of the staging folder): updaters refuse them, the
// packer warns and packs them, as it did before Windows reserved them.
TEST_F(PackServerNames, NamesWindowsMayAliasAreWarnedAboutAndPacked) {
    // Drops the fixture's files, so only the two names Windows may alias and one plain name are
    // checked.
    fs::remove_all(release());
    writeFileBytes(release() / "sound/LPT0.wav", "bytes");
    writeFileBytes(release() / "QUORVE~1/state", "bytes");
    writeFileBytes(release() / "fine.txt", "bytes");
    const PackOutcome run = runPackTool({"--quiet", release().string(), out().string()});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("quorvel-pack: warning: \"QUORVE~1/state\": Windows may read QUORVE~1 as the short "
                           "(8.3) name of the folder .quorvel the updater works in: updaters refuse the name"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("quorvel-pack: warning: \"sound/LPT0.wav\": LPT0 is a device name current Windows "
                           "reserves"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(out() / "sound/LPT0.wav"));

    // With --strict-names the two warnings become problems: the run fails with exit 1, and
    // fine.txt adds no third problem.
    const PackOutcome strict = runPackTool({"--quiet", "--strict-names", release().string(), out().string()});
    EXPECT_EQ(strict.exitCode, 1) << strict.err;
    EXPECT_NE(strict.err.find("quorvel-pack: 2 problems; nothing was written\n"), std::string::npos) << strict.err;
}

TEST_F(PackServerNames, AreRefusedWithStrictNamesAndNothingIsWritten) {
    const PackOutcome run =
        runPackTool({"--quiet", "--strict-names", release().string(), out().string()});

    EXPECT_EQ(run.exitCode, 1) << run.err;
    // Under --strict-names the same text ends in "(--strict-names)" and counts as a problem rather
    // than a warning.
    EXPECT_NE(run.err.find("quorvel-pack: \"shader.var.bin\": '.var' in the name: Apache's Debian "
                           "mime.conf answers 500, reading it as a type map (AddHandler type-map "
                           "var) (--strict-names)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("quorvel-pack: 3 problems; nothing was written\n"), std::string::npos)
        << run.err;
    // No line may say warning, and the failed run leaves no manifest behind.
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out() / "update.dat"));
}

}  // namespace
