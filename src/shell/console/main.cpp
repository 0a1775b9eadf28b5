// quorvel-updater: brings the installation in the working directory up to
// date, then starts the game client.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console_platform.h"
#include "pass/site_url.h"
#include "pass/locked_update.h"
#include "pass/update_command_line.h"
#include "pass/update_worker.h"
#include "report/dated_log.h"
#include "report/platform_seam.h"
#include "transfer/transfer_session.h"

extern char** environ;

namespace {

constexpr const char* kClient = "vask.exe";

void printUsage() {
    std::printf(
        "Usage: quorvel-updater [--help | --version | [--verify] [--channel NAME]\n"
        "                        [--max-rate RATE]]\n"
        "Run in the game's folder: brings every file listed in the update\n"
        "directory's manifest up to date, then starts %s.\n"
        "A file unchanged on disk since it was last verified is not read again;\n"
        "--verify reads and checks every listed file.\n"
        "--channel NAME follows the release channel NAME (a-z, 0-9, '-', '_'):\n"
        "channels/NAME/ below each update directory.\n"
        "--max-rate RATE caps the whole pass at RATE bytes a second (k: 1024, M: 1048576).\n"
        "Problems are written to the dated log (YYYY-Mon-DD.log) in this folder.\n"
        "Environment: QUORVEL_SITE_URL overrides the update directory, or names\n"
        "several mirrors separated by spaces, in order of preference (default %s);\n"
        "QUORVEL_CA_BUNDLE names a PEM file of trusted CAs.\n",
        kClient, defaultSiteUrl().c_str());
}

// Started, not waited for; a missing client goes unnoticed.
void launchClient() {
    struct stat info {};
    if (::stat(kClient, &info) != 0 || !S_ISREG(info.st_mode) || ::access(kClient, X_OK) != 0) {
        return;
    }
    char path[] = "./vask.exe";
    char* const argv[] = {path, nullptr};
    // The client gets an ordinary signal state, not the one the pass
    // needed: SIGINT and SIGTERM blocked for sigwait, SIGPIPE ignored (by
    // this program, or by libcurl in the middle of a transfer).
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return;
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    ::posix_spawn(&child, path, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
}


}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        printUsage();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quorvel-updater %s\n", QUORVEL_VERSION);
        return 0;
    }

    setUpdateOptions(readUpdateCommandLine(std::vector<std::string>(argv + 1, argv + argc)));

    try {
        initConsoleDisplay();
        initTransfers();
        if (startThread(lockedUpdateWorker)) {
            waitForDialogEnd();
        } else {
            appendLog("Unable to start the update");
        }
    } catch (...) {
        appendLog("Error updating");
    }

    launchClient();
    // stderr is unbuffered: flushing it would only wait for a writer stuck
    // on a stderr nobody drains.
    std::fflush(stdout);
    // A worker may still be running after the user interrupted the pass:
    // leave without running static destructors under its feet.
    ::_exit(0);
}
