// A name or an errno value ─► one line of text a message can carry: the
// name quoted with its control bytes escaped, the errno as strerror says it.
#include "pack/display_name.h"

#include <cstdio>
#include <cstring>

namespace pack {

std::string quotedName(const std::string& name) {
    std::string text = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                text += escaped;
            } else {
                text += c;
            }
        }
    }
    return text + "\"";
}

namespace {

// strerror_r comes in two shapes; each overload takes one.
[[maybe_unused]] std::string strerrorResult(int /*xsi*/, const char* buffer) { return buffer; }
[[maybe_unused]] std::string strerrorResult(const char* gnu, const char* /*buffer*/) { return gnu; }

}  // namespace

std::string errorText(int errorNumber) {
    char buffer[256] = "";
    return strerrorResult(strerror_r(errorNumber, buffer, sizeof buffer), buffer);
}

}  // namespace pack
