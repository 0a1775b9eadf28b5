#pragma once
// One scratch folder per fuzzer process, made on first use and removed at
// exit, so an iteration only writes its file and runs.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class ScratchDir {
public:
    static const std::string& path() {
        static ScratchDir instance;
        return instance.path_;
    }

    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    // QUORVEL_FUZZ_SCRATCH when set (scripts/test-fuzz removes it, even after
    // a crash), else a memory-backed folder when there is one: on a disk,
    // rewriting a file every iteration costs milliseconds and would dominate
    // the run.
    static std::filesystem::path baseFolder() {
        const char* chosen = std::getenv("QUORVEL_FUZZ_SCRATCH");
        if (chosen != nullptr && *chosen != '\0') {
            return chosen;
        }
        const char* shm = "/dev/shm";
        if (std::filesystem::is_directory(shm) && ::access(shm, W_OK | X_OK) == 0) {
            return shm;
        }
        return std::filesystem::temp_directory_path();
    }

    ScratchDir() {
        std::string pattern = (baseFolder() / "quorvel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = pattern;
    }

    std::string path_;
};

// Writes bytes to path, replacing it; aborts on failure so a full disk never
// passes for a finding-free run.
inline void writeScratchFile(const std::string& path, const unsigned char* data, std::size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || (size != 0 && std::fwrite(data, 1, size, file) != size) ||
        std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}
