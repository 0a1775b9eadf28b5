// Response bytes in ─► one local file, refused past the cap. See
// file_sink.h.
#include "transfer/file_sink.h"

#include <utility>

FileSink::FileSink(std::string path, std::uint64_t cap) : path_(std::move(path)), cap_(cap) {}

bool FileSink::open() {
    file_.reset(std::fopen(path_.c_str(), "wb"));
    written_ = 0;
    overCap_ = false;
    return file_ != nullptr;
}

bool FileSink::begin(std::uint64_t offset) {
    // Only whole responses are asked for; a retry starts the file again.
    return offset == 0 && (written_ == 0 || open());
}

bool FileSink::write(const unsigned char* data, std::size_t size) {
    if (size > cap_ - written_) {
        overCap_ = true;
        return false;
    }
    if (!file_ || std::fwrite(data, 1, size, file_.get()) != size) {
        return false;
    }
    written_ += size;
    return true;
}

bool FileSink::close() {
    return closeFile(file_);
}
