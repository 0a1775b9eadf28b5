#pragma once

#include <string>

// What one transfer achieved, as the update worker needs it for its log.
struct TransferOutcome {
    bool succeeded = false;
    bool targetOpened = false;  // false: the message box was shown instead
    long httpStatus = 0;
    std::string errorText;      // libcurl's text, empty on success
};
