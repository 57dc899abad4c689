// The wizard's one settings write on Windows, where there is no QSettings: ImageFolder in the
// [General] section of the file the reader reads (recovery/settings_file.h), in the INI form
// that reader takes (a quoted text, '\' and '"' escaped), every other line kept as it was. An
// editor may have saved the file with a byte-order mark and CR LF line ends: both stay, and
// the mark is no part of the first section's name.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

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

// The reader takes the section's name in any letter case, with spaces inside the brackets.
bool IsGeneralSection(const std::string& line) {
    const size_t close = line.find(']');
    if (close == std::string::npos)
        return false;
    std::string name = line.substr(1, close - 1);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "general";
}

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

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
    const bool bom = old_text.rfind(kByteOrderMark, 0) == 0;
    if (bom)
        old_text.erase(0, kByteOrderMark.size());
    // The file's own line end, taken from its first line.
    const size_t first_end = old_text.find('\n');
    const std::string eol =
        first_end != std::string::npos && first_end > 0 && old_text[first_end - 1] == '\r' ? "\r\n"
                                                                                           : "\n";
    const std::string entry = "ImageFolder=" + Quoted(folder) + eol;
    std::istringstream lines(old_text);
    std::string text, line;
    bool in_general = false, general_seen = false, written = false;
    while (std::getline(lines, line)) {
        const std::string trimmed = Trimmed(line);
        if (IsSection(trimmed)) {
            if (in_general && !written) {
                text += entry;
                written = true;
            }
            in_general = IsGeneralSection(trimmed);
            general_seen = general_seen || in_general;
        } else if (in_general && trimmed.rfind("ImageFolder", 0) == 0 &&
                   trimmed.find_first_not_of(" \t", 11) != std::string::npos &&
                   trimmed[trimmed.find_first_not_of(" \t", 11)] == '=') {
            if (!written)
                text += entry;
            written = true;
            continue;
        }
        // A CR LF line keeps its CR (getline left it there); a last line without an end gets
        // the file's, since more may follow it.
        const bool unended = lines.eof() && (line.empty() || line.back() != '\r');
        text += line + (unended ? eol : "\n");
    }
    if (!written)
        text = general_seen ? text + entry : "[General]" + eol + entry + text;
    if (bom)
        text.insert(0, kByteOrderMark);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace qx
