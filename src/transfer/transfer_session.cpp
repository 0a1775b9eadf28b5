#include "transfer/transfer_session.h"

#include <cstdlib>

namespace {

struct TransferSession {
    std::string caBundle;
};

// Created once, never destroyed: a worker may still read it while the
// process exits.
TransferSession* session = nullptr;


}  // namespace

void initTransfers() {
    if (session != nullptr) {
        return;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    session = new TransferSession();
    if (const char* caBundle = std::getenv("QUORVEL_CA_BUNDLE")) {
        session->caBundle = caBundle;
    }
}

const std::string& transferCaBundle() {
    static const std::string none;
    return session != nullptr ? session->caBundle : none;
}
