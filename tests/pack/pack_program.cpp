/*
 * Runs the built packer as a child process with a two-minute limit and collects its exit code,
 * stdout and stderr. It also puts a program name in front of a test's argument list and passes it
 * to the option parser, so tests need not build argv themselves.
 */
#include "pack_program.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/child_process.h"

PackOutcome runPackTool(const std::vector<std::string>& args) {
    ChildOptions options;
    options.arguments.push_back(QUORVEL_PACK_PROGRAM);
    options.arguments.insert(options.arguments.end(), args.begin(), args.end());
    ChildResult result = runChild(std::move(options), std::chrono::seconds(120));
    EXPECT_TRUE(result.status.exited) << result.status;
    // A run that did not exit normally fails the test and reports -1, the same value PackOutcome
    // starts with.
    return {result.status.exited ? result.status.code : -1, std::move(result.stdoutText),
            std::move(result.stderrText)};
}

std::string argumentsText(const std::vector<const char*>& args) {
    std::string text;
    for (const char* arg : args) {
        text += std::string(arg) + " ";
    }
    return text;
}

pack::ParseOutcome parseArguments(const std::vector<const char*>& args, unsigned defaultJobs,
                                  pack::Options& options, std::string& error) {
    std::vector<const char*> argv{"quorvel-pack"};
    argv.insert(argv.end(), args.begin(), args.end());
    return pack::parseOptions(static_cast<int>(argv.size()), argv.data(), defaultJobs, options, error);
}
