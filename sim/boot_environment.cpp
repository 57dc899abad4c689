/*
 * Stores named values under one mutex and rewrites the whole mirror file, sorted by name, on each
 * change, so that the file follows the map.
 */
#include "sim/boot_environment.h"

#include <fstream>

namespace qx::sim {

void BootEnvironment::SetMirror(std::filesystem::path path) {
    std::lock_guard lock(m_mutex);
    m_mirror = std::move(path);
    WriteMirror();
}

void BootEnvironment::Set(const std::string& name, const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_values[name] = value;
    WriteMirror();
}

std::optional<std::string> BootEnvironment::Get(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(name);
    if (it == m_values.end())
        return std::nullopt;
    // A copy, so the caller holds nothing that a later Set could change.
    return it->second;
}

bool BootEnvironment::ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// The callers already hold m_mutex, which is not recursive and so must not be locked again here.
// An empty path means that no mirror is kept.
void BootEnvironment::WriteMirror() const {
    if (m_mirror.empty())
        return;
    std::ofstream out(m_mirror, std::ios::binary | std::ios::trunc);
    for (const auto& [name, value] : m_values)
        out << name << ' ' << value << '\n';
}

}  // namespace qx::sim
