// The wizard's one settings write on Windows, where there is no QSettings: ImageFolder in the
// [General] section of the file the reader reads (recovery/settings_file.h), in the INI form
// that reader takes (a quoted text, '\' and '"' escaped), every other line kept as it was.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/settings.h"

namespace qx {
namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool IsSection(const std::string& line) {
    return !line.empty() && line.front() == '[';
}

std::string Trimmed(const std::string& line) {
    const size_t end = line.find_last_not_of(" \t\r");
    return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

}  // namespace

bool SaveImageFolderSetting(const std::string& folder) {
    const std::filesystem::path path = std::filesystem::u8path(SettingsFilePath());
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::string old_text;
    if (std::ifstream in(path, std::ios::binary); in) {
        std::ostringstream all;
        all << in.rdbuf();
        old_text = all.str();
    }
    const std::string entry = "ImageFolder=" + Quoted(folder);
    std::istringstream lines(old_text);
    std::string text, line;
    bool in_general = false, general_seen = false, written = false;
    while (std::getline(lines, line)) {
        const std::string trimmed = Trimmed(line);
        if (IsSection(trimmed)) {
            if (in_general && !written) {
                text += entry + "\n";
                written = true;
            }
            in_general = trimmed == "[General]";
            general_seen = general_seen || in_general;
        } else if (in_general && trimmed.rfind("ImageFolder", 0) == 0 &&
                   trimmed.find_first_not_of(" \t", 11) != std::string::npos &&
                   trimmed[trimmed.find_first_not_of(" \t", 11)] == '=') {
            if (!written)
                text += entry + "\n";
            written = true;
            continue;
        }
        text += line + "\n";
    }
    if (!written)
        text = general_seen ? text + entry + "\n" : "[General]\n" + entry + "\n" + text;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace qx
