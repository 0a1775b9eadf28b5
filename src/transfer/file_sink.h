#pragma once
// A sink that writes a whole response into one local file, as it comes,
// up to a cap: a response that passes it is refused at once, so a server
// that never stops sending cannot fill the disk. Used for the files fetched
// whole (the manifest, the release statement, the chunk index).

#include <cstdint>
#include <string>

#include "base/stdio_file.h"
#include "transfer/transfer_sink.h"

class FileSink final : public TransferSink {
public:
    FileSink(std::string path, std::uint64_t cap);

    // Creates or truncates the file; false when it cannot be written.
    bool open();

    bool begin(std::uint64_t offset) override;
    bool write(const unsigned char* data, std::size_t size) override;

    std::uint64_t bytesWritten() const { return written_; }
    std::uint64_t cap() const { return cap_; }
    // The response was refused for passing the cap.
    bool overCap() const { return overCap_; }

    // Closes the file; false when buffered bytes could not be written.
    bool close();

private:
    std::string path_;
    FileHandle file_;
    std::uint64_t cap_;
    std::uint64_t written_ = 0;
    bool overCap_ = false;
};
