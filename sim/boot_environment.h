#pragma once
// The boot loader's environment variables (SETENV/GETENV). Kept in memory and mirrored to a
// file so that tests can see what a client set. Thread-safe.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qx::sim {

class BootEnvironment {
  public:
    void SetMirror(std::filesystem::path path);
    void Set(const std::string& name, const std::string& value);
    std::optional<std::string> Get(const std::string& name) const;

    // A variable name: 1 to 64 letters, digits, '_' , '-' or '.'.
    static bool ValidName(const std::string& name);

  private:
    void WriteMirror() const;

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
    std::filesystem::path m_mirror;
};

}  // namespace qx::sim
