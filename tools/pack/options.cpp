#include "pack/options.h"

#include <zlib.h>

#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "base/text.h"
#include "format/delta_index.h"

namespace pack {

namespace {

constexpr unsigned kMaxJobs = 1024;

// Whole decimal numbers only: "9x" or "" is a usage error, not 9 or 0.
bool readNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

// "keygen SECRET_FILE": --help is the only option.
ParseOutcome parseKeygen(int argc, const char* const* argv, Options& options, std::string& error) {
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            return ParseOutcome::Help;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            error = "keygen takes no option '" + arg + "'";
            return ParseOutcome::UsageError;
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.size() != 1 || operands[0].empty()) {
        error = "keygen needs exactly one SECRET_FILE";
        return ParseOutcome::UsageError;
    }
    options.keygenFile = operands[0];
    return ParseOutcome::Keygen;
}

constexpr std::int64_t kMaxExpirySeconds = 3650LL * 24 * 3600;

}  // namespace

bool readDuration(const std::string& text, std::int64_t& seconds) {
    if (text.size() < 2) {
        return false;
    }
    const char unit = text.back();
    const std::int64_t unitSeconds = unit == 'd' ? 24 * 3600 : unit == 'h' ? 3600 : 0;
    std::uint64_t count = 0;
    if (unitSeconds == 0 || !readStrictDecimal(std::string_view(text).substr(0, text.size() - 1),
                                               kMaxExpirySeconds / unitSeconds, count) ||
        count == 0) {
        return false;
    }
    seconds = static_cast<std::int64_t>(count) * unitSeconds;
    return true;
}

unsigned defaultJobCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

std::string versionText() {
    return std::string("quorvel-pack ") + QUORVEL_VERSION + " (zlib " + zlibVersion() + ")\n";
}

std::string usageText(unsigned defaultJobs) {
    return "Usage: quorvel-pack [OPTIONS] RELEASE_DIR OUT_DIR\n"
           "       quorvel-pack keygen SECRET_FILE\n"
           "       quorvel-pack check [--sample N] [--transfers N] [--quiet] URL [UPDATE_DIR]\n"
           "\n"
           "Turns the release folder RELEASE_DIR into an update directory OUT_DIR that a\n"
           "static web server can serve as it is. Every file under RELEASE_DIR is written\n"
           "zlib-compressed to OUT_DIR under the same relative name, and OUT_DIR/update.dat\n"
           "lists them as \"name,packed size,unpacked size,CRC-32\", sorted by name.\n"
           "\n"
           "Options:\n"
           "  --level N   zlib compression level 0-9 (default 9)\n"
           "  --jobs N    files compressed, and deltas made, at the same time (default " +
           std::to_string(defaultJobs) +
           ", one per core)\n"
           "  --force     compress every file again, even those whose packed copy is current\n"
           "  --sign SECRET_FILE\n"
           "              sign update.dat with this secret key (see Signing below)\n"
           "  --release N with --sign: the release number signed (default: the previous\n"
           "              update.release's plus one, 1 when there is none)\n"
           "  --expires DURATION\n"
           "              with --sign: how long the signature is valid, in days (30d) or\n"
           "              hours (12h); default 30d\n"
           "  --allow-older-release\n"
           "              with --sign: pack a --release lower than the previous one\n"
           "  --prune     once the new update.dat is in place, delete the packed files of\n"
           "              names the previous update.dat listed that this release lacks,\n"
           "              the chunk files earlier versions kept in OUT_DIR/update.chunks,\n"
           "              and the delta files update.delta no longer names\n"
           "  --chunk-min-file BYTES\n"
           "              also cut files of at least BYTES (default 1048576) into chunks\n"
           "              (see Chunks below); 0: no file\n"
           "  --delta-depth K\n"
           "              also write, for each changed file, deltas from its versions in\n"
           "              the last K releases (default 3; 0: none), listed in update.delta\n"
           "  --delta-bases DIR\n"
           "              where those versions are kept (default OUT_DIR.bases; never\n"
           "              upload it)\n"
           "  --strict-names\n"
           "              refuse names common web servers refuse or serve otherwise (see\n"
           "              Names below) instead of warning about them\n"
           "  --verbose   list on stdout each file as compressed, unchanged or removed\n"
           "  --quiet     no progress and no summary on stderr\n"
           "  --help      show this text\n"
           "  --version   show the version\n"
           "\n"
           "Re-packing is incremental: every source file is read for its CRC-32, but it is\n"
           "compressed again only when the previous update.dat lists it with another length\n"
           "or CRC-32, or its packed copy in OUT_DIR is missing or of another length.\n"
           "--level applies to the files compressed in this run; use --force with a new one.\n"
           "\n"
           "Nothing is replaced until every file is compressed: new packed copies wait in\n"
           "OUT_DIR/.quorvel-pack-staging. and are renamed into place, then update.dat is\n"
           "written, flushed to disk and renamed last. If anything fails, the previous\n"
           "update.dat and the packed files it lists stay as they were.\n"
           "Packed files of names the release no longer has are kept, since clients holding\n"
           "the previous update.dat may still fetch them; --prune deletes them, and never\n"
           "anything the previous update.dat did not list.\n"
           "\n"
           "Refused, before anything is written: names the updater would reject (Windows\n"
           "device names, ':', control characters, a part ending in '.' or ' ', its own\n"
           "working files), names with a comma, a backslash or a line break, names that\n"
           "differ only in letter case, symbolic links that leave RELEASE_DIR, are dangling\n"
           "or point to a folder, fifos, sockets, devices, and files of 2 GiB or more. Links\n"
           "to files inside RELEASE_DIR are packed as those files. Empty folders are not\n"
           "listed.\n"
           "\n"
           "Names: the packer warns about names that common web servers refuse or answer\n"
           "with other bytes in their usual settings, and packs them anyway: a trailing '~',\n"
           "'.inc', '.php', '.pl', '.cgi', '.fcgi', '.shtml' or '.var' as an extension\n"
           "anywhere in a file name (lighttpd's Debian defaults, Apache's mod_mime), a path\n"
           "part starting with '.ht' (Apache), a file X beside X.gz or X.br (nginx's\n"
           "gzip_static, brotli_static). --strict-names refuses them.\n"
           "\n"
           "Served files are made readable (0644) and folders searchable (0755) by everyone,\n"
           "whatever the umask.\n"
           "\n"
           "Signing: 'quorvel-pack keygen SECRET_FILE' makes a new Ed25519 key pair, writes\n"
           "the secret key to SECRET_FILE (created with mode 0600; an existing file is never\n"
           "replaced) and prints the public key on stdout as 64 hex digits, the value an\n"
           "updater is built with (cmake -DQUORVEL_PUBLIC_KEY=...). The file is one line,\n"
           "\"quorvel-ed25519-secret \" and 128 hex digits; --sign refuses it when its group\n"
           "or other permission bits are set. Keep it off the server.\n"
           "With --sign, every update.dat line gets a fifth field, the SHA-256 of the\n"
           "unpacked file (computed while reading it, never copied from the previous\n"
           "update.dat), and OUT_DIR/update.release, the signed release statement, names\n"
           "the SHA-256 of update.dat, the release number, the signing time and the expiry.\n"
           "Updaters refuse a release lower than the highest they have installed and a\n"
           "statement past its expiry, so re-sign (pack again) before it expires; the\n"
           "release number then goes up by one, which changes nothing for players.\n"
           "A --release lower than the previous update.release's is refused unless\n"
           "--allow-older-release is given; the same number again is allowed.\n"
           "OUT_DIR/update.dat.sig, the 64-byte Ed25519 signature of the exact bytes of\n"
           "update.dat, is still written for updaters built before update.release.\n"
           "All are staged and flushed together, then renamed into place in the order\n"
           "update.release, update.dat.sig, update.dat. A client that fetched the previous\n"
           "update.dat and the new statement gets a pair that does not verify and installs\n"
           "nothing; its next run gets the new pair.\n"
           "Without --sign, update.dat keeps four fields and an update.release and\n"
           "update.dat.sig left by an earlier signed run are removed once the new\n"
           "update.dat is in place.\n"
           "\n"
           "Chunks: every file of at least --chunk-min-file bytes is also cut, in the read\n"
           "that packs it, into content-defined chunks (16 KiB to 256 KiB, 64 KiB on\n"
           "average), each named by the BLAKE2b-256 of its bytes, and its zlib stream is\n"
           "fully flushed at every chunk's end: the packed file stays one zlib stream,\n"
           "and each chunk's compressed bytes inflate alone. OUT_DIR/update.idx lists\n"
           "each such file's size, CRC-32 and chunks (name, offset, length, and offset\n"
           "and length in the packed file), so an updater holding an older copy fetches\n"
           "only the ranges it lacks. Nothing is stored twice; an unchanged file keeps\n"
           "its chunk list without being packed again. update.idx (covered by\n"
           "update.release when signing) is renamed into place after the packed files,\n"
           "then the signature files, then update.dat.\n"
           "Release files named update.idx or update.release, or under update.chunks/,\n"
           "are refused.\n"
           "\n"
           "Check: 'quorvel-pack check URL [UPDATE_DIR]' looks at the update directory at\n"
           "URL the way players' updaters do (https, plain http only on a loopback host,\n"
           "QUORVEL_CA_BUNDLE honoured, the same request headers). It fetches update.dat,\n"
           "update.release, update.dat.sig and update.idx and, given UPDATE_DIR (the folder\n"
           "packed), compares them with it; fetches every listed file and every chunk\n"
           "update.idx names for them, checking the answer, the length update.dat lists and\n"
           "the zlib stream; tries one Range request; and warns about caching headers that\n"
           "will hurt. It prints a table of what failed and why. Run it after each upload.\n"
           "  --sample N     check N files spread over update.dat instead of all\n"
           "  --transfers N  transfers at once, 1-99 (default 8)\n"
           "  --quiet        no progress line on stderr\n"
           "\n"
           "Exit status: 0 done, 1 a refused input or an I/O failure (check: a problem\n"
           "found; warnings alone exit 0), 2 a usage error.\n";
}

namespace {

// What the options of one run have set so far.
struct ParseState {
    Options& options;
    bool expiresGiven = false;
};

// Applies an option's value (empty for an option that takes none). Run
// carries on with the next argument; Help and Version end the parse there;
// UsageError ends it with error set.
using OptionAction = ParseOutcome (*)(const std::string& value, ParseState& state, std::string& error);

struct OptionRule {
    const char* name;
    const char* shortName;  // nullptr: none
    bool takesValue;
    // The error when the value is missing; nullptr: "<name> needs a value".
    const char* missingValue;
    OptionAction apply;
};

ParseOutcome usageError(std::string& error, std::string message) {
    error = std::move(message);
    return ParseOutcome::UsageError;
}

constexpr const char* kSignNeedsKey = "--sign needs the secret key file";

const OptionRule kOptionRules[] = {
    {"--sign", nullptr, true, kSignNeedsKey,
     [](const std::string& value, ParseState& state, std::string& error) {
         if (value.empty()) {
             return usageError(error, kSignNeedsKey);
         }
         state.options.secretKeyFile = value;
         return ParseOutcome::Run;
     }},
    {"--release", nullptr, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         std::uint64_t release = 0;
         if (!readStrictDecimal(value, std::numeric_limits<std::uint64_t>::max(), release)) {
             return usageError(error,
                               "--release must be a whole number from 0 to 18446744073709551615, not '" + value + "'");
         }
         state.options.release = release;
         return ParseOutcome::Run;
     }},
    {"--expires", nullptr, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         if (!readDuration(value, state.options.expiresSeconds)) {
             return usageError(error, "--expires must be a number of days or hours such as 30d or 12h (1h to 3650d), "
                                      "not '" + value + "'");
         }
         state.expiresGiven = true;
         return ParseOutcome::Run;
     }},
    {"--chunk-min-file", nullptr, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         // Up to what update.dat can list.
         if (!readStrictDecimal(value, 0x7FFFFFFF, state.options.chunkMinFile)) {
             return usageError(error, "--chunk-min-file must be a number of bytes below 2 GiB, not '" + value + "'");
         }
         return ParseOutcome::Run;
     }},
    {"--level", nullptr, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         long number = 0;
         if (!readNumber(value, 0, 9, number)) {
             return usageError(error, "--level must be a number from 0 to 9, not '" + value + "'");
         }
         state.options.level = static_cast<int>(number);
         return ParseOutcome::Run;
     }},
    {"--delta-depth", nullptr, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         long number = 0;
         if (!readNumber(value, 0, static_cast<long>(DeltaIndexLimits().maxDeltasPerFile), number)) {
             return usageError(error, "--delta-depth must be a number from 0 to " +
                                          std::to_string(DeltaIndexLimits().maxDeltasPerFile) + ", not '" + value +
                                          "'");
         }
         state.options.deltaDepth = static_cast<std::size_t>(number);
         return ParseOutcome::Run;
     }},
    {"--delta-bases", nullptr, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         if (value.empty()) {
             return usageError(error, "--delta-bases needs a folder");
         }
         state.options.deltaBases = value;
         return ParseOutcome::Run;
     }},
    {"--jobs", nullptr, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         long number = 0;
         if (!readNumber(value, 1, kMaxJobs, number)) {
             return usageError(error, "--jobs must be a number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                                          value + "'");
         }
         state.options.jobs = static_cast<unsigned>(number);
         return ParseOutcome::Run;
     }},
    {"--help", "-h", false, nullptr,
     [](const std::string&, ParseState&, std::string&) { return ParseOutcome::Help; }},
    {"--version", nullptr, false, nullptr,
     [](const std::string&, ParseState&, std::string&) { return ParseOutcome::Version; }},
    {"--force", nullptr, false, nullptr,
     [](const std::string&, ParseState& state, std::string&) {
         state.options.force = true;
         return ParseOutcome::Run;
     }},
    {"--prune", nullptr, false, nullptr,
     [](const std::string&, ParseState& state, std::string&) {
         state.options.prune = true;
         return ParseOutcome::Run;
     }},
    {"--allow-older-release", nullptr, false, nullptr,
     [](const std::string&, ParseState& state, std::string&) {
         state.options.allowOlderRelease = true;
         return ParseOutcome::Run;
     }},
    {"--strict-names", nullptr, false, nullptr,
     [](const std::string&, ParseState& state, std::string&) {
         state.options.strictNames = true;
         return ParseOutcome::Run;
     }},
    {"--verbose", "-v", false, nullptr,
     [](const std::string&, ParseState& state, std::string&) {
         state.options.verbose = true;
         return ParseOutcome::Run;
     }},
    {"--quiet", "-q", false, nullptr,
     [](const std::string&, ParseState& state, std::string&) {
         state.options.quiet = true;
         return ParseOutcome::Run;
     }},
};

// "check URL [UPDATE_DIR]": its own options.
const OptionRule kCheckOptionRules[] = {
    {"--sample", nullptr, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         std::uint64_t sample = 0;
         if (!readStrictDecimal(value, 100000000, sample) || sample == 0) {
             return usageError(error, "--sample must be a number of files from 1, not '" + value + "'");
         }
         state.options.checkSample = static_cast<std::size_t>(sample);
         return ParseOutcome::Check;
     }},
    {"--transfers", nullptr, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         long number = 0;
         if (!readNumber(value, 1, 99, number)) {
             return usageError(error, "--transfers must be a number from 1 to 99, not '" + value + "'");
         }
         state.options.checkTransfers = static_cast<unsigned>(number);
         return ParseOutcome::Check;
     }},
    {"--quiet", "-q", false, nullptr,
     [](const std::string&, ParseState& state, std::string&) {
         state.options.quiet = true;
         return ParseOutcome::Check;
     }},
    {"--help", "-h", false, nullptr,
     [](const std::string&, ParseState&, std::string&) { return ParseOutcome::Help; }},
};

template <std::size_t N>
const OptionRule* findOptionRule(const OptionRule (&rules)[N], const std::string& name) {
    for (const OptionRule& rule : rules) {
        if (name == rule.name || (rule.shortName != nullptr && name == rule.shortName)) {
            return &rule;
        }
    }
    return nullptr;
}

// The arguments of one run, read left to right.
class Arguments {
public:
    // first: the first argument that is not the program or a subcommand.
    Arguments(int argc, const char* const* argv, int first = 1) : argc_(argc), argv_(argv), next_(first) {}

    bool more() const { return next_ < argc_; }
    std::string take() { return argv_[next_++]; }

private:
    int argc_;
    const char* const* argv_;
    int next_;
};

// One option argument: "--name=value" carries its value; otherwise a rule
// that takes one reads the next argument.
template <std::size_t N>
ParseOutcome applyOption(const OptionRule (&rules)[N], std::string arg, Arguments& arguments, ParseState& state,
                         std::string& error) {
    std::string value;
    bool hasValue = false;
    const std::size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg.resize(equals);
        hasValue = true;
    }
    const OptionRule* rule = findOptionRule(rules, arg);
    if (rule == nullptr || (!rule->takesValue && hasValue)) {
        return usageError(error, hasValue ? arg + " takes no value" : "unknown option '" + arg + "'");
    }
    if (rule->takesValue && !hasValue) {
        if (!arguments.more()) {
            return usageError(error, rule->missingValue != nullptr ? rule->missingValue : arg + " needs a value");
        }
        value = arguments.take();
    }
    return rule->apply(value, state, error);
}

// What a run needs once every argument is read.
ParseOutcome checkRun(const std::vector<std::string>& operands, ParseState& state, std::string& error) {
    const Options& options = state.options;
    if (options.secretKeyFile.empty() && (options.release || state.expiresGiven || options.allowOlderRelease)) {
        return usageError(error, "--release, --expires and --allow-older-release need --sign");
    }
    if (operands.size() != 2) {
        return usageError(error, operands.size() < 2 ? "RELEASE_DIR and OUT_DIR are needed" : "too many arguments");
    }
    state.options.releaseDir = operands[0];
    state.options.outDir = operands[1];
    return ParseOutcome::Run;
}

// The arguments left: options by rules, whose actions return carryOn to
// go on, and operands (everything after "--" among them). carryOn once
// every argument is read; otherwise where an option ended the parse.
template <std::size_t N>
ParseOutcome readArguments(const OptionRule (&rules)[N], ParseOutcome carryOn, Arguments& arguments,
                           ParseState& state, std::vector<std::string>& operands, std::string& error) {
    bool optionsEnded = false;
    while (arguments.more()) {
        const std::string arg = arguments.take();
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (const ParseOutcome outcome = applyOption(rules, arg, arguments, state, error);
                   outcome != carryOn) {
            return outcome;
        }
    }
    return carryOn;
}

// The arguments after "check": options of its table, then URL [UPDATE_DIR].
ParseOutcome parseCheck(int argc, const char* const* argv, Options& options, std::string& error) {
    ParseState state{options};
    Arguments arguments(argc, argv, 2);
    std::vector<std::string> operands;
    if (const ParseOutcome outcome =
            readArguments(kCheckOptionRules, ParseOutcome::Check, arguments, state, operands, error);
        outcome != ParseOutcome::Check) {
        return outcome;
    }
    if (operands.empty() || operands.size() > 2 || operands[0].empty()) {
        return usageError(error, operands.size() > 2 ? "check takes URL and at most UPDATE_DIR" : "check needs the URL");
    }
    options.checkUrl = operands[0];
    options.checkLocalDir = operands.size() == 2 ? operands[1] : "";
    return ParseOutcome::Check;
}

}  // namespace

ParseOutcome parseOptions(int argc, const char* const* argv, unsigned defaultJobs, Options& options,
                          std::string& error) {
    options = Options{};
    options.jobs = defaultJobs;
    if (argc >= 2 && std::string(argv[1]) == "keygen") {
        return parseKeygen(argc, argv, options, error);
    }
    if (argc >= 2 && std::string(argv[1]) == "check") {
        return parseCheck(argc, argv, options, error);
    }
    ParseState state{options};
    Arguments arguments(argc, argv);
    std::vector<std::string> operands;
    if (const ParseOutcome outcome =
            readArguments(kOptionRules, ParseOutcome::Run, arguments, state, operands, error);
        outcome != ParseOutcome::Run) {
        return outcome;
    }
    return checkRun(operands, state, error);
}

}  // namespace pack
