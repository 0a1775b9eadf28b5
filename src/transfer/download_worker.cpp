#include "transfer/download_worker.h"

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "shell/platform_seam.h"
#include "transfer/transfer_session.h"
#include "update/update_state.h"

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

struct EasyHandleCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

std::string decimalText(int value) {
    std::ostringstream convert;
    convert.imbue(std::locale::classic());
    convert << value;
    return convert.str();
}

// Runs the transfer into an open file; the outcome says whether every byte
// of a successful response reached the file.
TransferOutcome performTransfer(CURL* curl, FILE* output, const UpdateState& state) {
    char errorBuffer[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, state.currentUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, output);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onTransferData);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Connection reuse and the error text; neither changes what is fetched.
    curl_easy_setopt(curl, CURLOPT_SHARE, transferShare());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    if (!transferCaBundle().empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, transferCaBundle().c_str());
    }

    const CURLcode result = curl_easy_perform(curl);

    TransferOutcome outcome;
    outcome.targetOpened = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.httpStatus);
    if (result != CURLE_OK) {
        outcome.errorText = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
    } else if (outcome.httpStatus < 200 || outcome.httpStatus > 299) {
        // Redirects are not followed; their body is not the file asked for.
        outcome.errorText = "unexpected response status";
    } else {
        outcome.succeeded = true;
    }
    return outcome;
}

}  // namespace

std::size_t onTransferData(char* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

int transferPercent(double downloadTotal, double downloadNow) {
    if (!(downloadTotal > 0.0)) {
        return 0;
    }
    const double percent = std::trunc(downloadNow * 100.0 / downloadTotal);
    // A server sending more than it announced must not overflow the int.
    if (!(percent < static_cast<double>(std::numeric_limits<int>::max()))) {
        return std::numeric_limits<int>::max();
    }
    return percent > 0.0 ? static_cast<int>(percent) : 0;
}

int onTransferProgress(void*, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t,
                       curl_off_t) {
    const int percent =
        transferPercent(static_cast<double>(downloadTotal), static_cast<double>(downloadNow));
    setProgressPercent(percent);
    const std::string outputString =
        "Updating " + updateState().currentFile + " - " + decimalText(percent) + "%";
    setStatusText(outputString);
    return 0;
}

std::string cannotWriteMessage(const std::string& fileName) {
    return "Cannot open the file " + fileName +
           " for writing.  The file is in use.  Please close the game first to prevent this "
           "problem.";
}

void downloadWorker() {
    UpdateState& state = updateState();
    TransferOutcome outcome;
    try {
        std::remove(state.currentTarget.c_str());
        std::unique_ptr<CURL, EasyHandleCleanup> curl(curl_easy_init());
        if (!curl) {
            outcome.targetOpened = true;
            outcome.errorText = "no transfer handle";
        } else {
            std::unique_ptr<FILE, FileCloser> output(std::fopen(state.currentTarget.c_str(), "wb"));
            if (!output) {
                showMessage(cannotWriteMessage(state.currentFile), kUpdatingErrorCaption);
            } else {
                outcome = performTransfer(curl.get(), output.get(), state);
                // Buffered bytes that cannot be written (a full disk) fail the transfer.
                if (std::fclose(output.release()) != 0 && outcome.succeeded) {
                    outcome.succeeded = false;
                    outcome.errorText = "the downloaded file could not be written";
                }
            }
        }
    } catch (...) {
        outcome.succeeded = false;
        outcome.errorText = "unexpected failure";
    }
    state.lastTransfer = outcome;
    // The flag is the last thing touched: the file is closed and the handle
    // gone when the update worker sees it.
    state.transferDone.store(true);
    state.transferDone.notify_all();
}
