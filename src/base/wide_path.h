#pragma once
// Windows only: a name as the ANSI file calls take it, made ready for the
// wide calls, which alone reach past MAX_PATH.
//
//   ANSI bytes ─► ANSI code page (as CreateFileA reads them) ─► wide
//     full path too long for the ANSI calls ─► absolute \\?\ form

#include <string>

// The text through the ANSI code page, byte for byte as the A calls would
// see it.
std::wstring ansiToWide(const std::string& text);

// The absolute path of a name as the file calls resolve it (against the
// working directory, each '/' a separator); empty when it cannot be had.
std::wstring fullWidePath(const std::string& path);

// The path for a wide file call: as given (converted) while its full path
// is within the classic limit, else absolute in the long form ("\\?\"
// before it, or "\\?\UNC\" for a share), which the system takes without
// that limit.
std::wstring widePath(const std::string& path);
