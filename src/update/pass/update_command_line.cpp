// Command-line words in, the pass's options out. See update_command_line.h.
#include "pass/update_command_line.h"

#include <cstring>
#include <string_view>

#include "base/log_text.h"
#include "format/channel_name.h"
#include "transfer/rate_option.h"

UpdateOptions readUpdateCommandLine(const std::vector<std::string>& words) {
    constexpr std::string_view kChannel = "--channel";
    UpdateOptions options;
    // The rate is read from all the words before any channel, so a bad rate refuses the line even
    // when a bad channel name comes first.
    const RateOption rate = maxRateFromWords(std::vector<std::string_view>(words.begin(), words.end()));
    if (!rate.error.empty()) {
        options.refusal = rate.error;
        return options;
    }
    options.maxBytesPerSecond = rate.bytesPerSecond;
    for (std::size_t at = 0; at < words.size(); ++at) {
        const std::string& word = words[at];
        if (word == "--verify") {
            options.verifyAll = true;
            continue;
        }
        std::string name;
        if (word == kChannel) {
            if (at + 1 == words.size()) {
                options.refusal = "Missing channel name after --channel";
                return options;
            }
            // The next word is taken as the name whatever it is, so "--channel --verify" names the
            // channel "--verify" and leaves it to the check below.
            name = words[++at];
        } else if (word.starts_with(std::string(kChannel) + "=")) {
            name = word.substr(kChannel.size() + 1);
        } else {
            continue;
        }
        if (!isValidChannelName(name)) {
            options.refusal = "Invalid channel name: " + loggedText(name);
            return options;
        }
        // When the channel is given more than once, the last valid name wins.
        options.channel = name;
    }
    return options;
}

std::vector<std::string> commandLineWords(const char* line) {
    std::vector<std::string> words;
    const char* at = line;
    // A null line gives no words.
    while (at != nullptr && *at != '\0') {
        at += std::strspn(at, " \t");
        const std::size_t word = std::strcspn(at, " \t");
        // Trailing blanks leave a zero-length word, which is skipped: "a\tb " gives "a" and "b".
        if (word > 0) {
            words.emplace_back(at, word);
        }
        at += word;
    }
    return words;
}
