// Every ended transfer's sign and every arrival of bytes in, whether the
// server is gone out. See server_health.h.
#include "transfer/server_health.h"

#include "transfer/transfer_engine.h"

namespace {

// The faults of reaching the server or of its connection, as opposed to
// what it answered.
bool isConnectionFault(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

}  // namespace

ServerSign serverSignOf(const TransferResult& result) {
    if (result.succeeded || result.refusedBySink) {
        return ServerSign::Working;
    }
    if (result.httpStatus >= 500 && result.httpStatus <= 599) {
        return ServerSign::Failing;
    }
    if (isConnectionFault(result.code)) {
        return ServerSign::Failing;
    }
    // Any other answer the server gave (a 404, a redirect, a range refused).
    return result.httpStatus > 0 ? ServerSign::Working : ServerSign::Neither;
}

void ServerHealth::note(ServerSign sign, std::uint64_t transferKey, Clock::time_point at) {
    switch (sign) {
    case ServerSign::Neither:
        return;
    case ServerSign::Working:
        failing_ = false;
        failingTransfers_.clear();
        return;
    case ServerSign::Failing:
        break;
    }
    if (!failing_) {
        failing_ = true;
        failingSince_ = at;
    }
    failingTransfers_.insert(transferKey);
    if (at - failingSince_ >= limits_.window && failingTransfers_.size() >= limits_.transfers) {
        unavailable_ = true;
    }
}
