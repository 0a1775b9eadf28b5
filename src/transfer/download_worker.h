#pragma once
// One HTTP transfer on a thread of its own: fetches UpdateState::currentUrl
// into UpdateState::currentTarget, reports progress for currentFile, records
// the outcome in lastTransfer and raises transferDone as its last act.

#include <cstddef>
#include <cstdio>
#include <string>

#include <curl/curl.h>

void downloadWorker();

// libcurl write callback: writes to file, returns the bytes written.
std::size_t onTransferData(char* data, std::size_t size, std::size_t count, void* file);

// libcurl progress callback; never cancels the transfer.
int onTransferProgress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow,
                       curl_off_t uploadTotal, curl_off_t uploadNow);

// The percentage shown for a progress report: product first, truncated
// toward zero; 0 while the total is unknown.
int transferPercent(double downloadTotal, double downloadNow);

// The text of the message shown when the file cannot be written.
std::string cannotWriteMessage(const std::string& fileName);
inline constexpr const char* kUpdatingErrorCaption = "Updating Error";
