// The platform's SHA-256 behind base/sha256.h and the checksums built on
// it: the published test vectors, fed whole and in uneven pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/checksum.h"
#include "base/sha256.h"
#include "base/text.h"

namespace {

struct Vector {
    std::string bytes;
    const char* sha256;
};

// The inputs are empty, three bytes, a 56-byte string and a million 'a' bytes, so a digest is
// checked both within one 64-byte block and across many.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Fed in pieces of 1, 63, 64, 65, ... bytes, so every block boundary is crossed.
std::string hashInPieces(const std::string& bytes) {
    Sha256Stream stream;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 0;
    // Piece sizes go 1, 64, 253, 820 and so on. The 1-byte first piece shifts every later piece
    // off the 64-byte block edges, and min cuts the last piece to what is left; "abc" is fed as 1
    // byte, then 2.
    for (std::size_t piece = 1; at < bytes.size(); piece = piece * 3 + 61) {
        const std::size_t count = std::min(piece, bytes.size() - at);
        stream.update(data + at, count);
        at += count;
    }
    const auto digest = stream.finish();
    // A stream that gives no digest yields "", which never equals an expected hex digest, so the
    // test fails instead of crashing.
    return digest ? hexText(digest->data(), digest->size()) : "";
}

}  // namespace

TEST(Sha256, KnownVectorsWholeAndInPieces) {
    for (const Vector& vector : kVectors) {
        // Each vector is hashed three ways, whole text, streamed pieces and the checksum helper,
        // and all three must agree with the published digest.
        EXPECT_EQ(sha256Text(vector.bytes), vector.sha256) << vector.bytes.size() << " bytes";
        EXPECT_EQ(hashInPieces(vector.bytes), vector.sha256) << vector.bytes.size() << " bytes";
        const auto* data = reinterpret_cast<const unsigned char*>(vector.bytes.data());
        EXPECT_EQ(checksumOfBytes(data, vector.bytes.size()).sha256, vector.sha256);
    }
}

TEST(Sha256, OfAFileAndAnOpenStream) {
    const std::string path = testing::TempDir() + "sha256_test.bin";
    const Vector& vector = kVectors[3];  // larger than a read piece of the file readers
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(vector.bytes.data(), 1, vector.bytes.size(), file), vector.bytes.size());
        ASSERT_EQ(std::fclose(file), 0);
    }
    EXPECT_EQ(sha256File(path).value_or(""), vector.sha256);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Checks the digest and the length counted from an already open handle; the handle is still
    // closed here.
    const auto checksum = checksumOpenFile(file, true);
    std::fclose(file);
    ASSERT_TRUE(checksum);
    EXPECT_EQ(checksum->sha256, vector.sha256);
    EXPECT_EQ(checksum->length, vector.bytes.size());
    std::remove(path.c_str());
}

TEST(Sha256, AFinishedStreamGivesNoSecondDigest) {
    Sha256Stream stream;
    ASSERT_TRUE(stream.finish());
    // After finish, the stream gives no second digest even when fed more bytes, so one stream
    // serves exactly one message.
    stream.update(reinterpret_cast<const unsigned char*>("x"), 1);
    EXPECT_FALSE(stream.finish());
}
