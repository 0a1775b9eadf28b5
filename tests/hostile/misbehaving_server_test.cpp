// A server that breaks HTTP on purpose (tests/hostile/misbehaving_server.py
// on 127.0.0.1): bodies cut short or overlong, error pages sent as 200,
// answers without a status line, trickles, stalls, and answers that never
// end. Nothing half-written is installed, every failure is told, memory
// stays bounded, and the next run against a good server (nginx) repairs
// the installation.

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kOldData = "old data, installed long ago\n";
const std::string kHtmlPage =
    "<html>\n<head><title>Not Found</title></head>\n"
    "<body>The page you asked for is gone.</body>\n</html>\n";

// Part noise, part text: a stream of some 20 KB.
const std::string& newData() {
    static const std::string bytes = [] {
        std::string text = pseudoRandomBytes(16 * 1024, 5);
        for (int i = 0; i < 2000; ++i) {
            text += "new data line " + std::to_string(i) + "\n";
        }
        return text;
    }();
    return bytes;
}

const std::string kNextData = "listed after data.bin\n";

std::string bytesText(const std::string& installed, const std::string& expected) {
    return std::to_string(installed.size()) + " bytes, expected " +
           std::to_string(expected.size());
}

// How the first run ends.
enum class Ending {
    ByItself,
    // The user closes the dialog (SIGTERM) once the server logged the event
    // and closeAfter has passed.
    UserCloses,
};

struct ServerFaultCase {
    const char* name;
    const char* path;  // the request that misbehaves
    // The behaviour, as JSON; site is the published update directory (a
    // behaviour may add files of its own to the served folder).
    std::string (*behaviour)(UpdateDirectory& site);
    Ending ending;
    const char* awaitedEvent;  // UserCloses: the server event that comes first
    std::chrono::milliseconds closeAfter;
    std::vector<std::string> log;  // patterns, {SITE} = the site URL
    bool dataInstalled;            // the new data.bin arrives in the first run
    bool nextInstalled;            // next.dat arrives in the first run
    // next.dat may fail instead, told as a transfer failure (see the case).
    bool nextMayFail = false;
    // When set: the file the answer went into, which must have grown (proof
    // that the bytes were taken in, not left unread).
    const char* receivedInto = nullptr;
};

void PrintTo(const ServerFaultCase& fault, std::ostream* out) { *out << fault.name; }

// A transient fault is tried three more times, each try told, before the
// file is told as failed.
std::vector<std::string> retriedThenFailed(const std::string& file, const std::string& status,
                                           std::vector<std::string> after) {
    const std::string cause = "{SITE}" + file + " - * (HTTP " + status + ")";
    std::vector<std::string> log(3, "Transfer retried: " + cause);
    log.push_back("Transfer failed: " + cause);
    log.insert(log.end(), after.begin(), after.end());
    return log;
}

const std::vector<std::string> kFileRefused =
    retriedThenFailed("data.bin", "200",
                      {"Invalid Pre-Decompression Size:  Error updating data.bin",
                       "Invalid Post-Decompression Size:  Error updating data.bin"});
const std::vector<std::string> kFileUnverified = {
    "Invalid Pre-Decompression Size:  Error updating data.bin",
    "Invalid Post-Decompression Size:  Error updating data.bin"};

std::vector<std::string> unexpectedStatus(const std::string& status) {
    return {"Transfer failed: {SITE}data.bin - unexpected response status (HTTP " + status + ")",
            "Invalid Pre-Decompression Size:  Error updating data.bin",
            "Invalid Post-Decompression Size:  Error updating data.bin"};
}

const std::vector<std::string> kNextRefused = {
    "Transfer failed: {SITE}next.dat - * (HTTP 0)",
    "Invalid Pre-Decompression Size:  Error updating next.dat",
    "Invalid Post-Decompression Size:  Error updating next.dat"};

std::string fixed(const char* json) { return json; }

const ServerFaultCase kServerFaults[] = {
    {"FileCutMidChunk", "/data.bin",
     [](UpdateDirectory&) { return fixed(R"({"behaviour": "cut_chunked", "fraction": 0.5})"); },
     Ending::ByItself, nullptr, 0ms, kFileRefused, false, true},
    {"FileFewerBytesThanItsLength", "/data.bin",
     [](UpdateDirectory&) { return fixed(R"({"behaviour": "short_length", "fraction": 0.7})"); },
     Ending::ByItself, nullptr, 0ms, kFileRefused, false, true},
    // The announced bytes are the file. What follows on the connection is,
    // to HTTP/1.1, the start of the next answer: when libcurl has already
    // read it, next.dat's transfer fails (told, nothing installed) and the
    // next run fetches it.
    {"FileMoreBytesThanItsLength", "/data.bin",
     [](UpdateDirectory&) { return fixed(R"({"behaviour": "long_length", "extra": 5000})"); },
     Ending::ByItself, nullptr, 0ms, {}, true, true, true},
    {"FileHtmlPageWithStatus200", "/data.bin",
     [](UpdateDirectory&) {
         return R"({"behaviour": "status_200", "text": ")" +
                replaceAll(kHtmlPage, "\n", "\\n") + "\"}";
     },
     Ending::ByItself, nullptr, 0ms, kFileUnverified, false, true},
    // Without a length the close looks like the end: only the checks after
    // the transfer stand between the fragment and the installed file.
    {"FileCutWithoutLength", "/data.bin",
     [](UpdateDirectory&) { return fixed(R"({"behaviour": "no_length_cut", "fraction": 0.6})"); },
     Ending::ByItself, nullptr, 0ms, kFileUnverified, false, true},
    {"FileEmptyReply", "/data.bin",
     [](UpdateDirectory&) { return fixed(R"({"behaviour": "close_at_once"})"); },
     Ending::ByItself, nullptr, 0ms,
     retriedThenFailed("data.bin", "0",
                       {"Invalid Pre-Decompression Size:  Error updating data.bin",
                        "Invalid Post-Decompression Size:  Error updating data.bin"}),
     false, true},
    // Successful statuses that do not carry the whole file: refused as
    // answers nobody asked for.
    {"FilePartialContent206", "/data.bin",
     [](UpdateDirectory&) {
         return fixed(
             R"({"behaviour": "status", "status": "206 Partial Content", "fraction": 0.5})");
     },
     Ending::ByItself, nullptr, 0ms, unexpectedStatus("206"), false, true},
    {"FileNoContent204", "/data.bin",
     [](UpdateDirectory&) {
         return fixed(R"({"behaviour": "status", "status": "204 No Content", "fraction": 0})");
     },
     Ending::ByItself, nullptr, 0ms, unexpectedStatus("204"), false, true},
    // 64 KB that inflate to 64 MB: memory stays flat, nothing is installed.
    {"FileInflatesFarBeyondItsListedSize", "/data.bin",
     [](UpdateDirectory& site) {
         site.putFile("bomb.z", zlibCompress(std::string(64 * 1024 * 1024, '\0')));
         return fixed(R"({"behaviour": "alias", "file": "bomb.z"})");
     },
     Ending::ByItself, nullptr, 0ms, kFileUnverified, false, true},
    {"FileWithoutStatusLine", "/data.bin",
     [](UpdateDirectory&) { return fixed(R"({"behaviour": "no_status_line"})"); },
     Ending::ByItself, nullptr, 0ms,
     {"Transfer failed: {SITE}data.bin - * (HTTP 0)",
      "Invalid Pre-Decompression Size:  Error updating data.bin",
      "Invalid Post-Decompression Size:  Error updating data.bin"},
     false, true},
    // Some 200 pieces of 97 bytes, 3 ms apart: slow, but whole.
    {"FileSlowDrip", "/data.bin",
     [](UpdateDirectory&) {
         return fixed(R"({"behaviour": "drip", "piece": 97, "delay": 0.003})");
     },
     Ending::ByItself, nullptr, 0ms, {}, true, true},
    {"FileStallsForever", "/data.bin",
     [](UpdateDirectory&) { return fixed(R"({"behaviour": "stall", "fraction": 0.5})"); },
     Ending::UserCloses, "stalled /data.bin", 300ms, {}, false, false},
    // Cut just after "next.dat,", with data.bin's line whole before it: no
    // manifest at all, so not even data.bin is fetched.
    {"ManifestCutShort", "/update.dat",
     [](UpdateDirectory& site) {
         const std::string text = site.manifestText();
         const std::size_t cut = text.find("next.dat,") + std::string("next.dat,").size();
         return R"({"behaviour": "short_length", "send_bytes": )" + std::to_string(cut) + "}";
     },
     Ending::ByItself, nullptr, 0ms, retriedThenFailed("update.dat", "200", {}), false, false},
    {"ManifestHtmlPageWithStatus200", "/update.dat",
     [](UpdateDirectory&) {
         return R"({"behaviour": "status_200", "text": ")" +
                replaceAll(kHtmlPage, "\n", "\\n") + "\"}";
     },
     Ending::ByItself, nullptr, 0ms,
     {"Invalid manifest line: <html>",
      "Invalid manifest line: <head><title>Not Found</title></head>",
      "Invalid manifest line: <body>The page you asked for is gone.</body>",
      "Invalid manifest line: </html>"},
     false, false},
    {"ManifestStallsForever", "/update.dat",
     [](UpdateDirectory&) { return fixed(R"({"behaviour": "stall", "fraction": 0.5})"); },
     Ending::UserCloses, "stalled /update.dat", 300ms, {}, false, false},
    // Header lines without end: libcurl gives up at its header size limit.
    {"ManifestWithEndlessHeaders", "/update.dat",
     [](UpdateDirectory&) {
         return fixed(R"({"behaviour": "endless_headers", "rate": 33554432})");
     },
     Ending::ByItself, nullptr, 0ms, retriedThenFailed("update.dat", "200", {}), false, false},
    {"FileWithEndlessHeaders", "/data.bin",
     [](UpdateDirectory&) {
         return fixed(R"({"behaviour": "endless_headers", "rate": 33554432})");
     },
     Ending::ByItself, nullptr, 0ms, kFileRefused, false, true},
    // Bytes are inflated as they come: junk ends the transfer at its first
    // piece, however long the answer claims to be.
    {"FileJunkWithHugeLength", "/data.bin",
     [](UpdateDirectory&) {
         return fixed(R"({"behaviour": "endless", "length": 8589934592, "rate": 33554432})");
     },
     Ending::ByItself, nullptr, 0ms, kFileUnverified, false, true},
};

// Answers that never end, paced at 32 MB/s so the disk sees a bounded
// amount: the user closes the dialog before the manifest's cap is reached
// (fetch_cap_test.cpp is what passes it).
const ServerFaultCase kEndlessAnswers[] = {
    {"ManifestWithHugeLength", "/update.dat",
     [](UpdateDirectory&) {
         return fixed(R"({"behaviour": "endless", "length": 8589934592, "rate": 33554432})");
     },
     Ending::UserCloses, "endless /update.dat", 1500ms, {}, false, false, false, "update.dat"},
};

// data.bin (installed, stale) and next.dat (new) are published; the first
// run meets the misbehaving server, the second a good nginx serving the
// same folder.
void runServerFault(const ServerFaultCase& fault) {
    TempDir served;
    UpdateDirectory site(served.path());
    site.add("data.bin", newData());
    site.add("next.dat", kNextData);
    site.write();
    Installation game;
    game.put("data.bin", kOldData);
    game.installClientStub();

    {
        MisbehavingServer server(served.path(), {{fault.path, fault.behaviour(site)}});
        const auto updater = startMeasured(game, server.url());
        if (fault.ending == Ending::UserCloses) {
            ASSERT_TRUE(server.awaitEvent(fault.awaitedEvent, 30s))
                << "the server never got that far\n"
                << updater->stderrText();
            if (!updater->waitFor(fault.closeAfter)) {
                updater->sendSignal(SIGTERM);
            }
        }
        const MeasuredRun run = finishMeasured(game, *updater);

        ASSERT_TRUE(endedCleanly(run));
        if (fault.ending == Ending::UserCloses) {
            EXPECT_NE(run.stderrText.find("Update interrupted."), std::string::npos)
                << run.stderrText;
        }
        EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "vask.exe did not run";
        const std::vector<std::string> messages = game.logMessages();
        const bool nextFailed = fault.nextMayFail && !game.exists("next.dat");
        EXPECT_TRUE(matchEachInOrder(
            messages, withSite(nextFailed ? kNextRefused : fault.log, server.url())));
        expectEchoedOnStderr(messages, run.stderrText);

        const std::string data = game.read("data.bin");
        if (fault.dataInstalled) {
            EXPECT_TRUE(data == newData()) << bytesText(data, newData());
        } else {
            EXPECT_EQ(data, kOldData);
        }
        if (fault.nextInstalled && !nextFailed) {
            EXPECT_EQ(game.read("next.dat"), kNextData);
        } else {
            EXPECT_FALSE(game.exists("next.dat"));
        }
        if (fault.receivedInto != nullptr) {
            EXPECT_GT(fs::file_size(game.folder() / fault.receivedInto), 16u * 1024 * 1024);
        }
        // A closed run may leave its staging file; the next run clears it.
        if (fault.ending == Ending::ByItself) {
            expectNoWorkingFilesLeft(game);
        }
    }

    const std::size_t toldBefore = game.logMessages().size();
    NginxOptions good;
    good.root = served.path();
    NginxServer nginx(good);
    const MeasuredRun repair = runMeasured(game, nginx.httpsUrl(), nginx.caFile());

    ASSERT_TRUE(endedCleanly(repair));
    EXPECT_EQ(game.logMessages().size(), toldBefore) << repair.stderrText;
    const std::string data = game.read("data.bin");
    EXPECT_TRUE(data == newData()) << bytesText(data, newData());
    EXPECT_EQ(game.read("next.dat"), kNextData);
    expectNoWorkingFilesLeft(game);
}

class ServerFault : public ::testing::TestWithParam<ServerFaultCase> {};

TEST_P(ServerFault, NothingHalfWrittenIsInstalledAndTheNextRunRepairs) {
    runServerFault(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerFault, ::testing::ValuesIn(kServerFaults),
                         [](const ::testing::TestParamInfo<ServerFaultCase>& info) {
                             return std::string(info.param.name);
                         });

class EndlessAnswer : public ::testing::TestWithParam<ServerFaultCase> {};

TEST_P(EndlessAnswer, MemoryStaysBoundedUntilTheUserClosesAndTheNextRunRepairs) {
    runServerFault(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, EndlessAnswer, ::testing::ValuesIn(kEndlessAnswers),
                         [](const ::testing::TestParamInfo<ServerFaultCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
