// argv ─► the subcommand (keygen, check, or none: a pack run) picks a table
// of option rules ─► getopt_long reads the words in order ─► each option's
// rule checks its value into Options, each operand is kept ─► the operands
// and the options together checked ─► the outcome main acts on.
#include "pack/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.h"
#include "format/channel_name.h"
#include "format/delta_index.h"

namespace pack {

namespace {

constexpr unsigned kMaxJobs = 1024;
constexpr std::int64_t kMaxExpirySeconds = 3650LL * 24 * 3600;

// Every number option: whole decimal only (no sign, space or leading zero),
// so "9x", "" and "09" are usage errors rather than 9, 0 and 9.
bool readNumber(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& value) {
    return readStrictDecimal(text, high, value) && value >= low;
}

}  // namespace

bool readDuration(const std::string& text, std::int64_t& seconds) {
    if (text.size() < 2) {
        return false;
    }
    const char unit = text.back();
    const std::int64_t unitSeconds = unit == 'd' ? 24 * 3600 : unit == 'h' ? 3600 : 0;
    std::uint64_t count = 0;
    if (unitSeconds == 0 ||
        !readNumber(text.substr(0, text.size() - 1), 1, kMaxExpirySeconds / unitSeconds, count)) {
        return false;
    }
    seconds = static_cast<std::int64_t>(count) * unitSeconds;
    return true;
}

unsigned defaultJobCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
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
    const char* name;  // without the leading "--"
    char shortName;    // 0: none
    bool takesValue;
    // The error when the value is missing; nullptr: "--<name> needs a value".
    const char* missingValue;
    OptionAction apply;
};

ParseOutcome usageError(std::string& error, std::string message) {
    error = std::move(message);
    return ParseOutcome::UsageError;
}

template <bool Options::*flag>
ParseOutcome setFlag(const std::string&, ParseState& state, std::string&) {
    state.options.*flag = true;
    return ParseOutcome::Run;
}

ParseOutcome askHelp(const std::string&, ParseState&, std::string&) {
    return ParseOutcome::Help;
}

ParseOutcome askVersion(const std::string&, ParseState&, std::string&) {
    return ParseOutcome::Version;
}

// A number option's value in [low, high] into field, or its usage error
// ("<name> must be <what>, not '<value>'").
template <typename Field>
ParseOutcome takeNumber(const std::string& value, std::uint64_t low, std::uint64_t high, Field& field,
                        const std::string& mustBe, std::string& error) {
    std::uint64_t number = 0;
    if (!readNumber(value, low, high, number)) {
        return usageError(error, mustBe + ", not '" + value + "'");
    }
    field = static_cast<Field>(number);
    return ParseOutcome::Run;
}

constexpr const char* kSignNeedsKey = "--sign needs the secret key file";

// --mirrors "URL URL": base URLs of update directories, each https://
// (or http://) and ending in '/', printable ASCII; the updater screens
// them again as it does QUORVEL_SITE_URL.
ParseOutcome takeMirrors(const std::string& value, ParseState& state, std::string& error) {
    std::vector<std::string> urls;
    std::string_view rest(value);
    std::string_view word;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        word = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (word.empty()) {
            continue;
        }
        const bool printable = std::all_of(word.begin(), word.end(), [](char c) { return c > ' ' && c < 0x7F; });
        if (!printable || word.back() != '/' || (!word.starts_with("https://") && !word.starts_with("http://"))) {
            return usageError(error, "--mirrors takes URLs of update directories, each https:// and ending "
                                     "in '/', not '" + std::string(word) + "'");
        }
        urls.emplace_back(word);
    }
    if (urls.empty() || urls.size() > 8) {
        return usageError(error, "--mirrors takes 1 to 8 URLs separated by spaces");
    }
    state.options.mirrors = std::move(urls);
    return ParseOutcome::Run;
}

// --channel NAME, for a pack run and a check alike.
ParseOutcome takeChannel(const std::string& value, ParseState& state, std::string& error) {
    if (!isValidChannelName(value)) {
        return usageError(error, "--channel must be 1 to 32 of a-z, 0-9, '-' and '_', beginning with a letter "
                                 "or digit, not '" + value + "'");
    }
    state.options.channel = value;
    return ParseOutcome::Run;
}

const OptionRule kOptionRules[] = {
    {"sign", 0, true, kSignNeedsKey,
     [](const std::string& value, ParseState& state, std::string& error) {
         if (value.empty()) {
             return usageError(error, kSignNeedsKey);
         }
         state.options.secretKeyFile = value;
         return ParseOutcome::Run;
     }},
    {"release", 0, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         std::uint64_t release = 0;
         const ParseOutcome outcome =
             takeNumber(value, 0, std::numeric_limits<std::uint64_t>::max(), release,
                        "--release must be a whole number from 0 to 18446744073709551615", error);
         if (outcome == ParseOutcome::Run) {
             state.options.release = release;
         }
         return outcome;
     }},
    {"expires", 0, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         if (!readDuration(value, state.options.expiresSeconds)) {
             return usageError(error, "--expires must be a number of days or hours such as 30d or 12h (1h to 3650d), "
                                      "not '" + value + "'");
         }
         state.expiresGiven = true;
         return ParseOutcome::Run;
     }},
    {"chunk-min-file", 0, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         // Up to what update.dat can list.
         return takeNumber(value, 0, 0x7FFFFFFF, state.options.chunkMinFile,
                           "--chunk-min-file must be a number of bytes below 2 GiB", error);
     }},
    {"level", 0, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         return takeNumber(value, 0, 9, state.options.level, "--level must be a number from 0 to 9", error);
     }},
    {"delta-depth", 0, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         const std::size_t most = DeltaIndexLimits().maxDeltasPerFile;
         return takeNumber(value, 0, most, state.options.deltaDepth,
                           "--delta-depth must be a number from 0 to " + std::to_string(most), error);
     }},
    {"delta-bases", 0, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         if (value.empty()) {
             return usageError(error, "--delta-bases needs a folder");
         }
         state.options.deltaBases = value;
         return ParseOutcome::Run;
     }},
    {"channel", 0, true, nullptr, takeChannel},
    {"mirrors", 0, true, nullptr, takeMirrors},
    {"jobs", 0, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         return takeNumber(value, 1, kMaxJobs, state.options.jobs,
                           "--jobs must be a number from 1 to " + std::to_string(kMaxJobs), error);
     }},
    {"help", 'h', false, nullptr, askHelp},
    {"version", 0, false, nullptr, askVersion},
    {"force", 0, false, nullptr, setFlag<&Options::force>},
    {"prune", 0, false, nullptr, setFlag<&Options::prune>},
    {"keep-all", 0, false, nullptr, setFlag<&Options::keepAll>},
    {"allow-older-release", 0, false, nullptr, setFlag<&Options::allowOlderRelease>},
    {"strict-names", 0, false, nullptr, setFlag<&Options::strictNames>},
    {"verbose", 'v', false, nullptr, setFlag<&Options::verbose>},
    {"quiet", 'q', false, nullptr, setFlag<&Options::quiet>},
};

// "check URL... [UPDATE_DIR]": its own options, one rule each.
const OptionRule kCheckOptionRules[] = {
    {"sample", 0, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         return takeNumber(value, 1, 100000000, state.options.checkSample,
                           "--sample must be a number of files from 1", error);
     }},
    {"transfers", 0, true, nullptr,
     [](const std::string& value, ParseState& state, std::string& error) {
         return takeNumber(value, 1, 99, state.options.checkTransfers, "--transfers must be a number from 1 to 99",
                           error);
     }},
    {"quiet", 'q', false, nullptr, setFlag<&Options::quiet>},
    {"help", 'h', false, nullptr, askHelp},
    {"channel", 0, true, nullptr, takeChannel},
};

// "keygen SECRET_FILE": --help is the only option.
const OptionRule kKeygenOptionRules[] = {
    {"help", 'h', false, nullptr, askHelp},
};

// The usage error for an option word no rule takes: "--name=value" of an
// unknown or valueless option says it takes no value, anything else that
// it is unknown.
std::string unknownOption(const std::string& word) {
    const std::size_t equals = word.find('=');
    if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        return word.substr(0, equals) + " takes no value";
    }
    return "unknown option '" + word + "'";
}

std::string keygenRefusal(const std::string& word) {
    return "keygen takes no option '" + word + "'";
}

// getopt_long's view of a rule table: long options numbered from
// kLongOptionBase by their rule, the short names in its option string.
constexpr int kLongOptionBase = 256;

template <std::size_t N>
struct GetoptTables {
    explicit GetoptTables(const OptionRule (&rules)[N]) {
        // '-': operands come back in place, in order (and whatever
        // POSIXLY_CORRECT says); ':': a missing value is told apart.
        shortNames = "-:";
        for (std::size_t i = 0; i < N; ++i) {
            longOptions[i] = {rules[i].name, rules[i].takesValue ? required_argument : no_argument, nullptr,
                              kLongOptionBase + static_cast<int>(i)};
            if (rules[i].shortName != 0) {
                shortNames += rules[i].shortName;
            }
        }
        longOptions[N] = {nullptr, 0, nullptr, 0};
    }
    std::string shortNames;
    option longOptions[N + 1];
};

// The rule getopt_long returned (or refused, as optopt) for code: a long
// option's number or a short name; nullptr for none.
template <std::size_t N>
const OptionRule* ruleOf(const OptionRule (&rules)[N], int code) {
    if (code >= kLongOptionBase && code < kLongOptionBase + static_cast<int>(N)) {
        return &rules[code - kLongOptionBase];
    }
    for (const OptionRule& rule : rules) {
        if (rule.shortName != 0 && rule.shortName == code) {
            return &rule;
        }
    }
    return nullptr;
}

// The word of the long option just read: the one before optind, or the one
// before its value when that came as the next word.
std::string longOptionWord(char* const* words) {
    const bool valueApart = optarg != nullptr && optind >= 2 && optarg == words[optind - 1];
    return words[valueApart ? optind - 2 : optind - 1];
}

// getopt_long takes any unambiguous abbreviation; an option is taken here
// only by its whole name, so no script comes to rely on a prefix that a
// later option would make ambiguous.
bool namedInFull(const std::string& word, const OptionRule& rule) {
    return word.substr(2, word.find('=') - 2) == rule.name;
}

using RefusalText = std::string (*)(const std::string& word);

// The words of args (args[0] the program or the subcommand) read in order:
// each option applied by its rule, operands (and every word after "--")
// kept. Run once every word is read; otherwise where an option ended the
// parse.
template <std::size_t N>
ParseOutcome readArguments(const OptionRule (&rules)[N], std::vector<char*> args, RefusalText refusal,
                           ParseState& state, std::vector<std::string>& operands, std::string& error) {
    const GetoptTables<N> tables(rules);
    const int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    char* const* words = args.data();
    optind = 0;  // a fresh scan, whatever an earlier parse left
    opterr = 0;
    int code = 0;
    while ((code = getopt_long(count, words, tables.shortNames.c_str(), tables.longOptions, nullptr)) != -1) {
        if (code == 1) {
            operands.emplace_back(optarg);
            continue;
        }
        // On '?' and ':', optopt tells which option: 0 for a long one no
        // rule names.
        const int option = code == '?' || code == ':' ? optopt : code;
        const bool isLong = option == 0 || option >= kLongOptionBase;
        const std::string word = isLong ? longOptionWord(words) : std::string("-") + static_cast<char>(option);
        const OptionRule* rule = ruleOf(rules, option);
        if (rule == nullptr || code == '?' || (isLong && !namedInFull(word, *rule))) {
            return usageError(error, refusal(word));
        }
        if (code == ':') {
            return usageError(error, rule->missingValue != nullptr ? rule->missingValue : word + " needs a value");
        }
        if (const ParseOutcome outcome = rule->apply(optarg != nullptr ? optarg : "", state, error);
            outcome != ParseOutcome::Run) {
            return outcome;
        }
    }
    for (int i = optind; i < count; ++i) {
        operands.emplace_back(words[i]);
    }
    return ParseOutcome::Run;
}

// argv from first - 1 on, so that word plays the program's part. getopt_long
// may reorder the pointers, never the text, and the caller's array stays
// as it was.
std::vector<char*> argumentsFrom(int argc, const char* const* argv, int first) {
    std::vector<char*> args;
    for (int i = first - 1; i < argc; ++i) {
        args.push_back(const_cast<char*>(argv[i]));
    }
    return args;
}

// The operands of keygen: exactly one SECRET_FILE.
ParseOutcome finishKeygen(const std::vector<std::string>& operands, ParseState& state, std::string& error) {
    if (operands.size() != 1 || operands[0].empty()) {
        return usageError(error, "keygen needs exactly one SECRET_FILE");
    }
    state.options.keygenFile = operands[0];
    return ParseOutcome::Keygen;
}

// The operands of check: URL... [UPDATE_DIR], a URL being any operand with
// "://" in it; the one that is not, if any, comes last.
ParseOutcome finishCheck(const std::vector<std::string>& operands, ParseState& state, std::string& error) {
    if (operands.empty() || operands[0].empty()) {
        return usageError(error, "check needs the URL");
    }
    const auto isUrl = [](const std::string& operand) { return operand.find("://") != std::string::npos; };
    std::vector<std::string> urls(operands.begin(), operands.end() - (operands.size() > 1 && !isUrl(operands.back())));
    for (std::size_t i = 1; i < urls.size(); ++i) {
        if (!isUrl(urls[i]) || !isUrl(urls[0])) {
            return usageError(error, "check takes URLs and at most one UPDATE_DIR, after them");
        }
    }
    if (!state.options.channel.empty()) {
        // The channel's directory below each one named.
        for (std::string& url : urls) {
            url += (url.back() == '/' ? "" : "/") + channelFolder(state.options.channel);
        }
    }
    state.options.checkLocalDir = urls.size() < operands.size() ? operands.back() : "";
    state.options.checkUrls = std::move(urls);
    return ParseOutcome::Check;
}

// What a pack run needs once every argument is read.
ParseOutcome finishRun(const std::vector<std::string>& operands, ParseState& state, std::string& error) {
    const Options& options = state.options;
    if (options.secretKeyFile.empty() && (options.release || state.expiresGiven || options.allowOlderRelease)) {
        return usageError(error, "--release, --expires and --allow-older-release need --sign");
    }
    if (options.secretKeyFile.empty() && !options.mirrors.empty()) {
        // Only a keyed updater takes the list, covered by the statement.
        return usageError(error, "--mirrors needs --sign");
    }
    if (options.prune && options.keepAll) {
        return usageError(error, "--prune and --keep-all contradict each other");
    }
    if (operands.size() != 2) {
        return usageError(error, operands.size() < 2 ? "RELEASE_DIR and OUT_DIR are needed" : "too many arguments");
    }
    state.options.releaseDir = operands[0];
    state.options.outDir = operands[1];
    if (!options.channel.empty()) {
        // The channel's own directory below OUT_DIR; its earlier versions
        // beside those of the default channel, outside what is served.
        const std::string folder = channelFolder(options.channel);
        const std::string below = folder.substr(0, folder.size() - 1);  // without its last '/'
        if (state.options.deltaBases.empty()) {
            state.options.deltaBases = operands[1] + ".bases/" + below;
        }
        state.options.outDir = operands[1] + "/" + below;
    }
    return ParseOutcome::Run;
}

using FinishStep = ParseOutcome (*)(const std::vector<std::string>& operands, ParseState& state, std::string& error);

// One command line from argv[first] on: its options by rules, then its
// operands by finish.
template <std::size_t N>
ParseOutcome parseCommand(const OptionRule (&rules)[N], RefusalText refusal, FinishStep finish, int argc,
                          const char* const* argv, int first, Options& options, std::string& error) {
    ParseState state{options};
    std::vector<std::string> operands;
    const ParseOutcome outcome =
        readArguments(rules, argumentsFrom(argc, argv, first), refusal, state, operands, error);
    return outcome == ParseOutcome::Run ? finish(operands, state, error) : outcome;
}

}  // namespace

ParseOutcome parseOptions(int argc, const char* const* argv, unsigned defaultJobs, Options& options,
                          std::string& error) {
    options = Options{};
    options.jobs = defaultJobs;
    if (argc >= 2 && std::string(argv[1]) == "keygen") {
        return parseCommand(kKeygenOptionRules, keygenRefusal, finishKeygen, argc, argv, 2, options, error);
    }
    if (argc >= 2 && std::string(argv[1]) == "check") {
        return parseCommand(kCheckOptionRules, unknownOption, finishCheck, argc, argv, 2, options, error);
    }
    return parseCommand(kOptionRules, unknownOption, finishRun, argc, argv, 1, options, error);
}

}  // namespace pack
