#pragma once
// Sets the options of one libcurl easy handle and keeps the first one
// libcurl refused, so that a transfer whose options did not all take (the
// https-only restriction above all) never starts:
//
//   set(option, value) ... ─► first refusal kept, later options skipped
//                          ─► refusal() ─► the transfer ends as failed
//
// Tests make one option refused through refuseEasyOptionForTests: a libcurl
// that refuses it cannot be had on demand.

#include <optional>
#include <string>

#include <curl/curl.h>

class EasyOptions {
public:
    explicit EasyOptions(CURL* easy) : easy_(easy) {}

    template <typename Value>
    void set(CURLoption option, Value value) {
        if (refused_) {
            return;
        }
        const CURLcode code =
            isRefusedForTests(option) ? CURLE_UNKNOWN_OPTION : curl_easy_setopt(easy_, option, value);
        if (code != CURLE_OK) {
            refused_ = option;
            code_ = code;
        }
    }

    bool allSet() const { return !refused_; }
    CURLcode code() const { return code_; }
    // "option PROTOCOLS_STR refused (An unknown option was passed in to
    // libcurl)"; empty when every option took.
    std::string refusal() const;

private:
    static bool isRefusedForTests(CURLoption option);

    CURL* easy_;
    std::optional<CURLoption> refused_;
    CURLcode code_ = CURLE_OK;
};

// From now on every EasyOptions refuses option as an old libcurl would;
// nothing: all options are set again. For tests only.
void refuseEasyOptionForTests(std::optional<CURLoption> option);
