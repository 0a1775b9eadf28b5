#pragma once
// File-to-file zlib inflater with two fixed 4096-byte buffers. The engine is
// itself the z_stream, so zlib works on the engine directly. Derived engines
// can watch progress and the final status through the two hooks.

#include <cstdint>
#include <cstdio>

#include <zlib.h>

class ZlibEngine : public z_stream_s {
public:
    static constexpr unsigned kBufferSize = 4096;

    ZlibEngine();
    ZlibEngine(const ZlibEngine&) = delete;
    ZlibEngine& operator=(const ZlibEngine&) = delete;

    // Called after every successful inflate step and once at the end.
    virtual void reportProgress(int percent);
    // Called once at the end: "Success", "Zlib Error" or "User Abort".
    virtual void reportStatus(const char* text);

    // Inflates the zlib stream in sourceName into targetName. Returns 0 on
    // success, zlib's result code on a zlib failure, -1 (Z_ERRNO) when a
    // read failed, the target write fell short or did not close, or a file
    // did not open, -7 on abort. The status is reported after both files
    // are closed.
    int inflateFile(const char* sourceName, const char* targetName);
    // The same for two open streams, which it closes (a stream need not be a
    // file: the fuzzer inflates from memory).
    int inflateStreams(FILE* sourceStream, FILE* targetStream);

    // Share of the source consumed so far, 0..100.
    int percentDone();
    // Reads up to one buffer from the source when the input buffer is empty;
    // returns the bytes available, 0 at the end of the source or when the
    // read failed (lastResult is then -1).
    unsigned refillInput();
    // Writes the pending output; returns the bytes written, or 0 when there
    // was nothing to write or the write fell short (lastResult is then -1).
    unsigned drainOutput();

    int abortRequested;
    FILE* source;
    FILE* target;
    std::int32_t sourceLength;
    int lastResult;
    unsigned char inBuffer[kBufferSize];
    unsigned char outBuffer[kBufferSize];
};
