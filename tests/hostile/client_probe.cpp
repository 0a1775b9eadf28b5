// Stands in for the game client: writes the signal mask and the ignored
// signals it started with to client-signals.txt in its working folder, as
// "blocked HEX\nignored HEX\n" (the SigBlk and SigIgn fields of
// /proc/self/status). Written under another name and renamed, so a reader
// never sees half of it.

#include <cstdio>
#include <cstring>

int main() {
    FILE* status = std::fopen("/proc/self/status", "r");
    FILE* out = std::fopen("client-signals.tmp", "w");
    if (status == nullptr || out == nullptr) {
        return 1;
    }
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "SigBlk:", 7) == 0) {
            std::fprintf(out, "blocked %s", line + 7 + std::strspn(line + 7, " \t"));
        } else if (std::strncmp(line, "SigIgn:", 7) == 0) {
            std::fprintf(out, "ignored %s", line + 7 + std::strspn(line + 7, " \t"));
        }
    }
    std::fclose(status);
    if (std::fclose(out) != 0) {
        return 1;
    }
    return std::rename("client-signals.tmp", "client-signals.txt") == 0 ? 0 : 1;
}
