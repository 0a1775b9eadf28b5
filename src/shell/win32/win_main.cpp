// QuorvelUpdater.exe: shows the progress dialog while the update pass runs,
// then starts the game client.

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "pass/update_worker.h"
#include "report/dated_log.h"
#include "transfer/rate_option.h"
#include "transfer/transfer_session.h"
#include "win32/progress_dialog.h"
#include "win32/system_proxy.h"

namespace {

// The one word of the command line that means anything: --verify, on its
// own (separated by spaces or tabs). Everything else is ignored.
bool asksToVerify(const char* commandLine) {
    constexpr const char* kVerify = "--verify";
    constexpr std::size_t kLength = 8;
    const char* at = commandLine;
    while (at != nullptr && *at != '\0') {
        const std::size_t word = std::strcspn(at, " \t");
        if (word == kLength && std::strncmp(at, kVerify, kLength) == 0) {
            return true;
        }
        at += word;
        at += std::strspn(at, " \t");
    }
    return false;
}

// --max-rate among the words of the command line (spaces or tabs between).
RateOption maxRateOption(const char* commandLine) {
    std::vector<std::string_view> words;
    for (const char* at = commandLine; at != nullptr && *at != '\0';) {
        at += std::strspn(at, " \t");
        const std::size_t word = std::strcspn(at, " \t");
        if (word > 0) {
            words.emplace_back(at, word);
        }
        at += word;
    }
    return maxRateFromWords(words);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    UpdateOptions options;
    options.verifyAll = asksToVerify(commandLine);
    const RateOption rate = maxRateOption(commandLine);
    options.maxBytesPerSecond = rate.bytesPerSecond;
    setUpdateOptions(options);
    try {
        // A rate that is not one is told, and nothing is updated: the
        // player asked for a cap, so the pass never runs without it.
        if (!rate.error.empty()) {
            appendLog(rate.error);
            MessageBoxA(nullptr, rate.error.c_str(), "Updating Error", MB_OK);
        } else {
            initTransfers();
            setProxyLookup(systemProxyFor);
            DialogBoxParamA(instance, MAKEINTRESOURCEA(1), nullptr, progressDialogProc, 0);
        }
    } catch (...) {
        appendLog("Error updating");
    }

    ShellExecuteA(nullptr, "open", "vask.exe", nullptr, nullptr, SW_SHOWNORMAL);
    // The runtime ends the process now, with any worker still running; the
    // dialog's handle it may still read is never destroyed.
    return 0;
}
