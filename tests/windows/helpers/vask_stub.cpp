// Stands in for the game client: records that it was started, and whether
// the updater's progress window still existed at that moment.
// Appends one line per start to vask_started.txt:
//   "started <tick count> dialog=open|gone"
#include <windows.h>

#include <cstdio>

int main() {
    const bool dialogOpen = FindWindowA(nullptr, "Quorvel Updater") != nullptr;
    FILE* marker = std::fopen("vask_started.txt", "ab");
    if (marker != nullptr) {
        std::fprintf(marker, "started %lu dialog=%s\n", static_cast<unsigned long>(GetTickCount()),
                     dialogOpen ? "open" : "gone");
        std::fclose(marker);
    }
    return 0;
}
