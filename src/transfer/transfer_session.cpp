// Start-up: libcurl's global set-up and the trust store chosen, once.
// See transfer_session.h.
#include "transfer/transfer_session.h"

#include <cstdlib>

namespace {

struct TransferSession {
    std::string caBundle;
    bool ready = false;  // libcurl's global set-up succeeded
};

// Created once, never destroyed: a worker may still read it while the
// process exits.
TransferSession* session = nullptr;


}  // namespace

bool initTransfers() {
    if (session != nullptr) {
        return session->ready;
    }
    session = new TransferSession();
    session->ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (const char* caBundle = std::getenv("QUORVEL_CA_BUNDLE")) {
        session->caBundle = caBundle;
    }
    return session->ready;
}

bool transfersReady() { return session != nullptr && session->ready; }

const std::string& transferCaBundle() {
    static const std::string none;
    return session != nullptr ? session->caBundle : none;
}
