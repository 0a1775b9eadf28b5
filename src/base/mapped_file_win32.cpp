// CreateFileMapping and MapViewOfFile on a file opened by its wide name (any
// path length). A file is opened to be read without write sharing, so
// while it is mapped no one can write it or cut it short: its mapping is
// already stable. A new file's mapping is created at its length, which sets
// the file's size and reserves its space, so a full disk fails here rather
// than while the view is written.
#include "base/mapped_file.h"

#include <windows.h>

#include <limits>

#include "base/wide_path.h"

struct MappedFile::Handles {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    void* view = nullptr;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        if (view != nullptr) {
            UnmapViewOfFile(view);
        }
        if (mapping != nullptr) {
            CloseHandle(mapping);
        }
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
};

namespace {

std::string failure(const std::string& what, const std::string& path) {
    return what + " " + path + " (error " + std::to_string(GetLastError()) + ")";
}

// Maps the handles' file at length (nothing for none; a writable mapping
// sets the file's size) and hands the mapping over; empty with error set
// when the system refuses.
std::optional<MappedFile> mapped(MappedFile::OwnedHandles handles, const std::string& path, std::uint64_t length,
                                 bool writable, std::string& error) {
    if (length > 0) {
        const auto high = static_cast<DWORD>(length >> 32);
        const auto low = static_cast<DWORD>(length & 0xffffffffu);
        handles->mapping = writable ? CreateFileMappingW(handles->file, nullptr, PAGE_READWRITE, high, low, nullptr)
                                    : CreateFileMappingW(handles->file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (handles->mapping == nullptr) {
            error = failure(writable ? "no room for" : "cannot map", path);
            return std::nullopt;
        }
        handles->view = MapViewOfFile(handles->mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
        if (handles->view == nullptr) {
            error = failure("cannot map", path);
            return std::nullopt;
        }
    }
    auto* data = static_cast<unsigned char*>(handles->view);
    return MappedFile(std::move(handles), data, static_cast<std::size_t>(length), writable);
}

}  // namespace

void MappedFile::CloseHandles::operator()(Handles* handles) const {
    delete handles;
}

bool MappedFile::flush(std::string& error) {
    if (!writable_ || handles_ == nullptr || handles_->view == nullptr) {
        return true;
    }
    if (!FlushViewOfFile(handles_->view, 0)) {
        error = "the mapped file's pages could not be handed to writeback (error " +
                std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

std::optional<MappedFile> openMappedFile(const std::string& path, std::string& error) {
    MappedFile::OwnedHandles handles(new MappedFile::Handles);
    handles->file = CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handles->file == INVALID_HANDLE_VALUE) {
        error = failure("cannot open", path);
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handles->file, &size)) {
        error = failure("cannot read the size of", path);
        return std::nullopt;
    }
    const auto length = static_cast<std::uint64_t>(size.QuadPart);
    if (length > std::numeric_limits<std::size_t>::max()) {
        error = path + " is too large to map";
        return std::nullopt;
    }
    return mapped(std::move(handles), path, length, false, error);
}

std::optional<MappedFile> openStableMappedFile(const std::string& path, std::uint64_t length,
                                               const std::string&, std::string& error) {
    std::optional<MappedFile> mapping = openMappedFile(path, error);
    if (mapping && mapping->length() != length) {
        error = path + " changed since it was checked";
        return std::nullopt;
    }
    return mapping;
}

std::optional<MappedFile> createMappedFile(const std::string& path, std::uint64_t length, std::string& error) {
    if (length > std::numeric_limits<std::size_t>::max()) {
        error = path + " would be too large to map";
        return std::nullopt;
    }
    MappedFile::OwnedHandles handles(new MappedFile::Handles);
    handles->file = CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handles->file == INVALID_HANDLE_VALUE) {
        error = failure("cannot create", path);
        return std::nullopt;
    }
    return mapped(std::move(handles), path, length, true, error);
}
