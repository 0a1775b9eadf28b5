// What the updater's requests say about themselves, as nginx logs them, and
// what it does with answers that still come content-coded: the manifest is
// decoded, a coding it cannot decode and any coding on a packed file are
// refused with the coding named.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace {

const std::string kOldData = "old data, installed long ago\n";
const std::string kNewData = "new data, to be installed\n";
const std::string kNextData = "listed after it\n";

// bytes in gzip format, as gzip_static finds them beside a file.
std::string gzipped(const std::string& bytes) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

struct SchemeCase {
    const char* name;
    bool https;  // HTTP/2 over TLS; otherwise plain HTTP/1.1 on loopback
};

void PrintTo(const SchemeCase& scheme, std::ostream* out) { *out << scheme.name; }

class RequestHeaders : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(RequestHeaders, EveryRequestNamesTheUpdaterAndAsksForNoCoding) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", kNewData);
    site.add("maps/next.dat", kNextData);
    site.write();
    Installation game;
    game.put("data.bin", kOldData);

    const UpdaterRun run = GetParam().https ? game.run(server.httpsUrl(), server.caFile())
                                            : game.run(server.httpUrl());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(game.logMessages().empty());
    const std::vector<AccessLogEntry> requests = server.awaitAccessLog(3);
    ASSERT_EQ(requests.size(), 3u);
    for (const AccessLogEntry& request : requests) {
        EXPECT_EQ(request.userAgent, std::string("QuorvelUpdater/") + QUORVEL_VERSION)
            << request.path;
        EXPECT_EQ(request.acceptEncoding, "identity") << request.path;
        EXPECT_EQ(request.protocol, GetParam().https ? "HTTP/2.0" : "HTTP/1.1") << request.path;
    }
}

const SchemeCase kSchemes[] = {{"Https", true}, {"PlainHttpOnLoopback", false}};

INSTANTIATE_TEST_SUITE_P(Cases, RequestHeaders, ::testing::ValuesIn(kSchemes),
                         [](const ::testing::TestParamInfo<SchemeCase>& info) {
                             return std::string(info.param.name);
                         });

// data.bin is installed (old) and stale; next.dat follows it. The server
// codes one of the answers in spite of "Accept-Encoding: identity".
struct CodingCase {
    const char* name;
    const char* location;                        // nginx block
    bool manifestGzipBeside;                     // update.dat.gz for gzip_static
    bool dataGzipBeside;                         // data.bin.gz for gzip_static
    std::vector<std::string> log;                // patterns, {SITE} = the site URL
    bool newDataInstalled;
    bool nextInstalled;
};

void PrintTo(const CodingCase& coding, std::ostream* out) { *out << coding.name; }

const CodingCase kCodings[] = {
    {"GzippedManifestIsDecoded", "location = /update.dat { gzip_static always; }", true, false,
     {}, true, true},
    {"ManifestInUnknownCodingIsRefused",
     "location = /update.dat { add_header Content-Encoding compress; }", false, false,
     {"Transfer failed: {SITE}update.dat - refused content coding compress (HTTP 200)"}, false,
     false},
    {"GzippedPackedFileIsRefused", "location = /data.bin { gzip_static always; }", false, true,
     {"Transfer failed: {SITE}data.bin - refused content coding gzip (HTTP 200)",
      "Invalid Pre-Decompression Size:  Error updating data.bin",
      "Invalid Post-Decompression Size:  Error updating data.bin"},
     false, true},
};

class ContentCoding : public ::testing::TestWithParam<CodingCase> {};

TEST_P(ContentCoding, IsDecodedOrRefusedWithTheCodingNamed) {
    const CodingCase& coding = GetParam();
    NginxOptions options;
    options.extraLocations = {coding.location};
    NginxServer server(options);
    UpdateDirectory site(server.root());
    site.add("data.bin", kNewData);
    site.add("next.dat", kNextData);
    site.write();
    if (coding.manifestGzipBeside) {
        // Only the coded copy holds the manifest: it must have been decoded.
        site.putFile("update.dat.gz", gzipped(site.manifestText()));
        site.putFile("update.dat", "not the manifest\n");
    }
    if (coding.dataGzipBeside) {
        site.putFile("data.bin.gz", gzipped(site.fileBytes("data.bin")));
    }
    Installation game;
    game.put("data.bin", kOldData);

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    std::vector<std::string> expected;
    for (const std::string& pattern : coding.log) {
        expected.push_back(replaceAll(pattern, "{SITE}", server.httpsUrl()));
    }
    EXPECT_TRUE(matchEachInOrder(game.logMessages(), expected));
    EXPECT_EQ(game.read("data.bin"), coding.newDataInstalled ? kNewData : kOldData);
    EXPECT_EQ(game.exists("next.dat"), coding.nextInstalled);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContentCoding, ::testing::ValuesIn(kCodings),
                         [](const ::testing::TestParamInfo<CodingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
