// A whole-file answer to a range ─► the entry's packed staging file, once.
// See whole_answer.h.
#include "chunks/whole_answer.h"

#include <utility>

WholeAnswer::WholeAnswer(std::string packedPath, std::uint64_t cap) : sink_(std::move(packedPath), cap) {}

TransferSink* WholeAnswer::take() {
    if (taken_ || closed_) {
        return nullptr;
    }
    taken_ = true;
    if (!sink_.open()) {
        closed_ = true;
        return nullptr;
    }
    return &sink_;
}

bool WholeAnswer::close() {
    closed_ = true;
    return sink_.close();
}
