#pragma once
// A private scratch folder for one test, removed with everything in it (links not followed).
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace qx::test {

class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                           "/qx-image-test-XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) {
            m_path = tmpl;
        }
    }
    ~TempDir() {
        if (!m_path.empty()) {
            nftw(
                m_path.c_str(),
                [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); },
                16, FTW_DEPTH | FTW_PHYS);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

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
    const bool ok = n == 0 || std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

inline bool WriteFile(const std::string& path, const std::string& text) {
    return WriteFile(path, text.data(), text.size());
}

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
    const bool parsed = std::fscanf(p, "%lu", &v) == 1;
    const bool exited = pclose(p) == 0;
    *value = static_cast<uint32_t>(v);
    return parsed && exited;
}

}  // namespace qx::test
