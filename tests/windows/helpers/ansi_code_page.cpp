// Prints the ANSI code page Windows programs in this Wine prefix get (the
// one the "A" calls convert names with), e.g. "1252".
#include <windows.h>

#include <cstdio>

int main() {
    std::printf("%u\n", GetACP());
    return 0;
}
