#pragma once
// A sink that writes a whole response into one local file, as it comes.
// Used for the small files fetched whole (the manifest and its signature).

#include <cstdint>
#include <string>

#include "base/file_handle.h"
#include "transfer/transfer_sink.h"

class FileSink final : public TransferSink {
public:
    explicit FileSink(std::string path);

    // Creates or truncates the file; false when it cannot be written.
    bool open();

    bool begin(std::uint64_t offset) override;
    bool write(const unsigned char* data, std::size_t size) override;

    std::uint64_t bytesWritten() const { return written_; }

    // Closes the file; false when buffered bytes could not be written.
    bool close();

private:
    std::string path_;
    FileHandle file_;
    std::uint64_t written_ = 0;
};
