// A game folder the player may not write (installed by another user): the
// program, run as an unprivileged user, says so once, writes nothing there,
// logs to the fallback log in its temporary folder and starts the client.
//
//   root-owned game folder ─► quorvel-updater as nobody (setpriv)
//     ─► one "Updating Error" line, fallback log, client marker, no request

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUnprivilegedId = "65534";  // nobody, nogroup
const std::string kNotWritableLine =
    "Updating Error: The game folder cannot be written. Run the game with the rights to update "
    "it.\n";

constexpr fs::perms kOpenToAll = fs::perms::all;
constexpr fs::perms kReadableByAll = fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec;

// The setpriv line that runs a program as nobody, with no capabilities.
std::string asNobody(const std::string& program) {
    return std::string("setpriv --reuid=") + kUnprivilegedId + " --regid=" + kUnprivilegedId +
           " --clear-groups --inh-caps=-all " + program;
}

void writeScript(const fs::path& path, const std::string& body) {
    writeFileBytes(path, "#!/bin/sh\n" + body);
    fs::permissions(path, kReadableByAll);
}

// Why the case cannot be shown here, or empty when it can: the tests must
// run as root to change user, and nobody must then be unable to write.
std::string whyNotShown(const fs::path& folder) {
    if (::geteuid() != 0) {
        return "not running as root: cannot run the program as another user";
    }
    const int status = std::system((asNobody("touch") + " '" + (folder / "probe").string() +
                                    "' 2>/dev/null")
                                       .c_str());
    if (status == 0) {
        fs::remove(folder / "probe");
        return "nobody can write the folder: the condition does not exist here";
    }
    if (std::system((asNobody("true") + " 2>/dev/null").c_str()) != 0) {
        return "setpriv cannot change to nobody here";
    }
    return {};
}

struct UnwritableCase {
    const char* name;
    // What an earlier privileged run left: a staging folder nobody may write.
    bool stagingFolderExists;
};

void PrintTo(const UnwritableCase& unwritable, std::ostream* out) { *out << unwritable.name; }

const UnwritableCase kUnwritableCases[] = {
    {"StagingFolderCannotBeCreated", false},
    {"ProbeCannotBeWrittenInStagingFolder", true},
};

class UnwritableGameFolder : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableGameFolder, OneMessageNothingWrittenLoggedElsewhereClientStarted) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", "new data\n");
    site.write();
    Installation game;
    game.put("data.bin", "old data\n");
    game.put("other.dat", "old other\n");
    if (GetParam().stagingFolderExists) {
        fs::create_directory(game.folder() / ".quorvel");
        fs::permissions(game.folder() / ".quorvel", kReadableByAll);
    }
    const std::string reason = whyNotShown(game.folder());
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }

    // Where nobody may write: the fallback log and the client's marker.
    const fs::path outside = game.sandbox() / "nobody-temp";
    fs::create_directory(outside);
    fs::permissions(outside, kOpenToAll);
    writeScript(game.folder() / "vask.exe", "echo started > \"$TMPDIR/vask-started\"\n");
    const fs::path wrapper = game.sandbox() / "run-as-nobody";
    writeScript(wrapper, "TMPDIR='" + outside.string() + "' exec " +
                             asNobody(QUORVEL_UPDATER_PROGRAM) + "\n");
    game.useProgram(wrapper.string());
    const std::vector<std::string> before = game.files();

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    const std::size_t first = run.stderrText.find(kNotWritableLine);
    ASSERT_NE(first, std::string::npos) << run.stderrText;
    EXPECT_EQ(run.stderrText.find(kNotWritableLine, first + 1), std::string::npos)
        << run.stderrText;
    EXPECT_EQ(game.files(), before);
    EXPECT_EQ(game.read("data.bin"), "old data\n");
    EXPECT_TRUE(server.accessLog().empty());

    // The client is started, not waited for.
    const fs::path marker = outside / "vask-started";
    for (int i = 0; i < 1000 && !fs::exists(marker); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(readFileBytes(marker), "started\n");
    std::vector<std::string> fallback;
    for (const auto& item : fs::directory_iterator(outside)) {
        fallback.push_back(item.path().filename().string());
    }
    ASSERT_EQ(fallback.size(), 2u) << ::testing::PrintToString(fallback);
    for (const std::string& name : fallback) {
        if (name == "vask-started") {
            continue;
        }
        EXPECT_EQ(name.rfind("quorvel-updater-", 0), 0u) << name;
        const std::string entries = readFileBytes(outside / name);
        EXPECT_TRUE(matchesWildcard(entries, "\r\n* - Game folder not writable: unable to *"))
            << entries;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableGameFolder, ::testing::ValuesIn(kUnwritableCases),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
