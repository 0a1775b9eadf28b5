// quorvel-pack: makes the update directory the updater downloads from.

#include <cstdio>
#include <string>

#include "check/deployment_check.h"
#include "pack/options.h"
#include "pack/pack_run.h"
#include "pack/usage_text.h"

namespace {

int packMain(int argc, char** argv) {
    using namespace pack;
    // The job count is computed once, so the parser's default and the help text show the same
    // number.
    const unsigned defaultJobs = defaultJobCount();
    Options options;
    std::string error;
    switch (parseOptions(argc, argv, defaultJobs, options, error)) {
    case ParseOutcome::Help:
        std::fputs(usageText(defaultJobs).c_str(), stdout);
        return 0;
    case ParseOutcome::Version:
        std::fputs(versionText().c_str(), stdout);
        return 0;
    case ParseOutcome::UsageError:
        std::fprintf(stderr, "quorvel-pack: %s\nTry 'quorvel-pack --help'.\n", error.c_str());
        // A usage error exits with status 2, while help and version print to stdout and exit with
        // 0.
        return 2;
    case ParseOutcome::Keygen:
        return runKeygen(options);
    case ParseOutcome::Check:
        // Check mode runs the deployment check with the parsed URLs, folder, sample and transfer
        // count, and its result becomes the exit status. Progress is shown unless quiet was given.
        return runDeploymentCheck(
            {options.checkUrls, options.checkLocalDir, options.checkSample, options.checkTransfers, !options.quiet});
    case ParseOutcome::Run:
        break;
    }
    return runPack(options);
}

}  // namespace

int main(int argc, char** argv) {
    return pack::runReportingUnexpected([&] { return packMain(argc, argv); });
}
