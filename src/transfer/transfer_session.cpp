#include "transfer/transfer_session.h"

#include <cstdlib>
#include <mutex>

namespace {

struct TransferSession {
    CURLSH* share = nullptr;
    std::string caBundle;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

// Created once, never destroyed: a download worker may still be using the
// share handle while the process exits.
TransferSession* session = nullptr;

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void*) {
    session->locks[data].lock();
}

void unlockShared(CURL*, curl_lock_data data, void*) {
    session->locks[data].unlock();
}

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
    session->share = curl_share_init();
    if (session->share != nullptr) {
        curl_share_setopt(session->share, CURLSHOPT_LOCKFUNC, lockShared);
        curl_share_setopt(session->share, CURLSHOPT_UNLOCKFUNC, unlockShared);
        curl_share_setopt(session->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(session->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(session->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
}

CURLSH* transferShare() {
    return session != nullptr ? session->share : nullptr;
}

const std::string& transferCaBundle() {
    static const std::string none;
    return session != nullptr ? session->caBundle : none;
}
