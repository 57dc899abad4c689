/*
 * Gives unit tests a throwaway directory and small helpers to fill and read back the files in it.
 * A TempDir owns its directory from construction to destruction; the paths it hands out are plain
 * strings of UTF-8 bytes with forward slashes, which the file helpers take as they are. Failures
 * come back as return values, so a test has to check them.
 */
#pragma once
// A private scratch folder for one test, removed with everything in it (links not followed).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace qx::test {

class TempDir {
  public:
    TempDir() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        std::random_device random;
        // create_directory returns false without an error when the name is taken, so the loop
        // draws another number; a real error ends it. If no try succeeds, m_path stays empty and
        // the destructor removes nothing.
        for (int attempt = 0; attempt < 100 && m_path.empty() && !error; ++attempt) {
            const std::filesystem::path candidate =
                base / ("qx-image-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, error)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
                const std::u8string text = candidate.generic_u8string();
                m_path.assign(text.begin(), text.end());
            }
        }
    }
    ~TempDir() {
        if (!m_path.empty()) {
            // remove_all does not follow symbolic links: it removes the links themselves.
            std::error_code ignored;
            std::filesystem::remove_all(
                std::filesystem::path(std::u8string(m_path.begin(), m_path.end())), ignored);
        }
    }
    // A copy would make two owners of one directory, and the first to die would delete it under
    // the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// The same seed gives the same bytes on every run, so a failing seed can be replayed.
inline std::vector<unsigned char> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<unsigned char>(gen());
    }
    return bytes;
}

inline bool WriteFile(const std::string& path, const void* data, size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // With n == 0 data is not touched and may be null. The file is closed even after a short
    // write, and a failed close counts too, since buffered bytes may only reach the disk there.
    const bool ok = n == 0 || std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

inline bool WriteFile(const std::string& path, const std::string& text) {
    return WriteFile(path, text.data(), text.size());
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<unsigned char> ReadFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            bytes.insert(bytes.end(), buf, buf + n);
        }
        std::fclose(f);
    }
    return bytes;
}

// The first number the system's cksum prints for path; false when it could not be run.
inline bool SystemCksum(const std::string& path, uint32_t* value) {
    const std::string command = "cksum '" + path + "'";
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return false;
    }
    unsigned long v = 0;
    // pclose still runs when no number was read, so the child process is reaped; *value is then 0.
    const bool parsed = std::fscanf(p, "%lu", &v) == 1;
    const bool exited = pclose(p) == 0;
    *value = static_cast<uint32_t>(v);
    return parsed && exited;
}

}  // namespace qx::test
