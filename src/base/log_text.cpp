// Outside bytes ─► the first maxBytes ─► printable ASCII kept, the rest as
// \xNN ─► one line of log text.
#include "base/log_text.h"

#include "base/text.h"

std::string loggedText(std::string_view text, std::size_t maxBytes) {
    text = text.substr(0, maxBytes);
    std::string logged;
    logged.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            logged += c;
        } else {
            logged += "\\x";
            logged += hexText(&byte, 1);
        }
    }
    return logged;
}
