// name bytes ─► MultiByteToWideChar in the code page the A calls use ─►
// GetFullPathNameW ─► the long form only when the classic limit is passed.
#include "base/wide_path.h"

#include <windows.h>

namespace {

// The shortest of the classic limits: a folder's full name must leave room
// for an 8.3 file name in it (MAX_PATH - 12).
constexpr std::size_t kClassicLimit = MAX_PATH - 12;

std::wstring fullPathOf(const std::wstring& path) {
    if (path.empty()) {
        return {};
    }
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return {};
    }
    full.resize(length);
    return full;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::wstring ansiToWide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // The code page the A calls use (never switched to OEM here, but told).
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed) != needed) {
        return {};
    }
    return wide;
}

std::wstring fullWidePath(const std::string& path) {
    return fullPathOf(ansiToWide(path));
}

std::wstring widePath(const std::string& path) {
    const std::wstring wide = ansiToWide(path);
    if (startsWith(wide, L"\\\\?\\")) {
        return wide;
    }
    const std::wstring full = fullPathOf(wide);
    if (full.size() < kClassicLimit) {
        return wide;  // also when the full path cannot be had
    }
    if (startsWith(full, L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}
