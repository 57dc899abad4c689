/*
 * Turns the raw text of the INI settings files into checked values for the recovery program.
 * ReadSettingsFiles takes a snapshot of the files, and the loading and checking functions can
 * share that snapshot so that they judge the same text. A lookup goes through the texts in order:
 * TopLevelKeys cuts one into keys with raw values, and UnescapeValue decodes only the value asked
 * for. LoadSettings is lenient and falls back to defaults, while SettingsValueProblem looks at the
 * same values strictly and words a complaint. The overloads without a SettingsFiles argument read
 * the files anew on each call.
 */
#include "recovery/settings_file.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "link/link_state.h"
#include "platform/files.h"

namespace qx {

namespace {

// The user's config folder as QSettings finds it on this system ("" when none is known).
std::string ConfigFolder() {
    const std::vector<std::string> folders = platform::ConfigFolders();
    return folders.empty() ? std::string() : folders.front();
}

// A path whose status cannot be had, or is unresolved, gives false, so a missing settings file
// does not count as a problem.
bool PresentButIrregular(const std::string& path) {
    platform::EntryStatus status;
    return platform::PathStatus(path, true, &status) && !status.unresolved &&
           status.kind != platform::EntryKind::kRegular;
}

}  // namespace

std::string SettingsFilePath() {
    return ConfigFolder() + "/qx-recovery/qx-recovery.ini";
}

// Looks only at the two files in the first config folder and names the first irregular one. The
// files of the other folders are tested one by one in ReadSettingsFiles.
std::string SettingsFileProblem() {
    // QSettings also reads the folder-wide file of the same name when the user's has no key.
    for (const std::string& path : {SettingsFilePath(), ConfigFolder() + "/qx-recovery.ini"}) {
        if (PresentButIrregular(path))
            return "the settings file " + path + " is not a regular file";
    }
    return {};
}

// The answer is a predicate without a subject, because the caller puts one in front: "the
// BootCredential setting in ... " + "is empty".
std::string CredentialProblem(const std::string& credential) {
    if (credential.empty())
        return "is empty";
    // A settings value can bring in a NUL through an escape such as \x0, and a line break through
    // \n or a quoted value that spans lines.
    if (credential.find('\0') != std::string::npos)
        return "holds a NUL byte";
    if (credential.find_first_of("\r\n") != std::string::npos)
        return "holds a line break";
    // The size is in bytes, so a letter that takes two bytes in UTF-8 uses up two of the allowed
    // length.
    if (credential.size() > kMaxCredentialLength)
        return "is longer than " + std::to_string(kMaxCredentialLength) + " characters";
    return {};
}

namespace {

// Three bytes are enough because both callers pass a 16-bit unit. For example 0xE9 takes the
// middle branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Writes *value only when c is a hex digit; on false the caller's variable keeps what it had.
bool HexDigit(char c, int* value) {
    if (c >= '0' && c <= '9')
        *value = c - '0';
    else if (c >= 'a' && c <= 'f')
        *value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        *value = c - 'A' + 10;
    else
        return false;
    return true;
}

// Drops the trailing spaces and tabs of an unquoted piece, but not of what an escape gave.
void ChopTrailingSpaces(std::string& text, size_t limit) {
    while (text.size() > limit && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
}

// A value as QSettings unescapes it: quotes, backslash escapes (\xHHHH and octal give one
// UTF-16 unit), an unquoted comma makes a list.
SettingValue UnescapeValue(const std::string& raw) {
    static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                           {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                           {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    std::vector<std::string> items;
    std::string text;
    bool list = false;
    bool in_quotes = false;
    bool quoted = false;
    size_t i = 0;
    auto skip_spaces = [&] {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
    };
    skip_spaces();
    // The length of text that trailing-space removal must not cut into. With the raw value a\t
    // followed by two spaces, the escape sets it to 2, so the spaces go but the decoded tab stays.
    size_t chop_limit = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '\\') {
            ++i;
            // A lone backslash at the very end of the value is dropped.
            if (i >= raw.size())
                break;
            const char e = raw[i++];
            bool simple = false;
            for (const auto& pair : kEscapes) {
                if (e == pair[0]) {
                    text += pair[1];
                    simple = true;
                    break;
                }
            }
            if (simple) {
                chop_limit = text.size();
                continue;
            }
            int digit = 0;
            if (e == 'x' && i < raw.size() && HexDigit(raw[i], &digit)) {
                // Takes as many hex digits as follow, not a fixed number: \xe9a is the single unit
                // 0xE9A. The cast keeps the low 16 bits, so \x12345 ends as 0x2345.
                uint16_t unit = 0;
                while (i < raw.size() && HexDigit(raw[i], &digit)) {
                    unit = static_cast<uint16_t>((unit << 4) + digit);
                    ++i;
                }
                AppendUtf8(text, unit);
            } else if (e >= '0' && e <= '7') {
                // The first digit is already consumed, so the unit starts from it: \101 goes 1, 8,
                // 65 and gives "A".
                uint16_t unit = static_cast<uint16_t>(e - '0');
                while (i < raw.size() && raw[i] >= '0' && raw[i] <= '7') {
                    unit = static_cast<uint16_t>((unit << 3) + (raw[i] - '0'));
                    ++i;
                }
                AppendUtf8(text, unit);
            } else if (e == '\n' || e == '\r') {
                // An escaped line break adds nothing to the text, and a CR LF pair in either order
                // counts as one break. Any other unknown escape also vanishes together with its
                // letter.
                if (i < raw.size() && (raw[i] == '\n' || raw[i] == '\r') && raw[i] != e)
                    ++i;
            }
            chop_limit = text.size();
        } else if (c == '"') {
            ++i;
            // Stays set until the next list comma, unlike in_quotes: one quoted part is enough to
            // exempt the whole piece from trailing-space removal.
            quoted = true;
            in_quotes = !in_quotes;
            if (!in_quotes) {
                skip_spaces();
                chop_limit = text.size();
            }
        } else if (c == ',' && !in_quotes) {
            if (!quoted)
                ChopTrailingSpaces(text, chop_limit);
            list = true;
            items.push_back(text);
            text.clear();
            quoted = false;
            ++i;
            skip_spaces();
            // The limit is an index into text, which has just been cleared, so it has to start
            // again at 0 for the new item.
            chop_limit = 0;
        } else {
            text += c;
            ++i;
        }
    }
    if (!quoted)
        ChopTrailingSpaces(text, chop_limit);
    SettingValue value;
    value.present = true;
    value.list = list;
    if (!list) {
        value.text = text;
    } else {
        // The loop pushes an item only at a comma, so the last one is added here. The raw value a
        // , b becomes "a,b", since blanks around an unquoted comma are gone by now.
        items.push_back(text);
        for (size_t n = 0; n < items.size(); ++n)
            value.text += (n == 0 ? "" : ",") + items[n];
    }
    // What QSettings writes for a text that begins with '@'.
    if (!list && value.text.rfind("@@", 0) == 0)
        value.text.erase(0, 1);
    return value;
}

// The keys of the top level ([General] or before any section) with their raw values, the
// last of a key winning, cut into lines as QSettings does: a ';' outside quotes ends a line's
// content, a line that begins with one is a comment, a quoted value may span lines.
std::map<std::string, std::string> TopLevelKeys(const std::string& data) {
    std::map<std::string, std::string> keys;
    std::string section;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t start = pos;
        while (start < data.size() && std::isspace(static_cast<unsigned char>(data[start])))
            ++start;
        size_t i = start;
        size_t equals = std::string::npos;
        bool in_quotes = false;
        while (i < data.size()) {
            const char c = data[i++];
            if (c == '=') {
                if (!in_quotes && equals == std::string::npos)
                    equals = i - 1;
            } else if (c == '\n' || c == '\r') {
                if (i == start + 1) {
                    ++start;
                } else if (!in_quotes) {
                    // Steps back so that the line break stays out of the line; the next round
                    // skips it as white space.
                    --i;
                    break;
                }
            } else if (c == '\\') {
                // Consumes the escaped character here, so that \" does not toggle in_quotes, \;
                // does not start a comment, and a backslash before a line break (CR LF included)
                // continues the line.
                if (i < data.size()) {
                    const char e = data[i++];
                    if (i < data.size() &&
                        ((e == '\n' && data[i] == '\r') || (e == '\r' && data[i] == '\n')))
                        ++i;
                }
            } else if (c == '"') {
                in_quotes = !in_quotes;
            } else if (c == ';') {
                // A whole-line comment is skipped without leaving the scan: start moves to the
                // next text after it, and that line is read in the same pass.
                if (i == start + 1) {
                    while (i < data.size() && data[i] != '\n' && data[i] != '\r')
                        ++i;
                    while (i < data.size() && std::isspace(static_cast<unsigned char>(data[i])))
                        ++i;
                    start = i;
                } else if (!in_quotes) {
                    --i;
                    break;
                }
            }
        }
        // A ';' that ended the line starts the next one, which is then a comment.
        pos = i;
        // Nothing but white space or comments was left, so the data is at its end.
        if (i <= start)
            break;
        const std::string line = data.substr(start, i - start);
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // Without a closing bracket the rest of the line is the name.
            std::string name =
                line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
                name.pop_back();
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
                name.erase(0, 1);
            std::string lower = name;
            for (char& ch : lower)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // The added slash keeps even an empty name, from "[]", apart from the top level, which
            // is the empty string. Keys are stored only while section is empty.
            section = lower == "general" ? "" : name + "/";
            continue;
        }
        if (equals == std::string::npos || equals < start)
            continue;
        // "ImageFolder = /x" gives the key "ImageFolder" and the raw value " /x"; UnescapeValue
        // drops that leading blank later. Keys are compared as written, case included.
        size_t key_end = equals - start;
        while (key_end > 0 && (line[key_end - 1] == ' ' || line[key_end - 1] == '\t'))
            --key_end;
        if (section.empty())
            keys[line.substr(0, key_end)] = line.substr(equals - start + 1);
    }
    return keys;
}

}  // namespace

// A key with nothing after the equals sign is present with an empty text, which differs from a
// missing key, where present is false.
SettingValue ReadSettingFrom(const std::string& ini_text, const std::string& key) {
    // A UTF-8 byte order mark is no part of the first key.
    const bool bom = ini_text.rfind("\xef\xbb\xbf", 0) == 0;
    const auto keys = TopLevelKeys(bom ? ini_text.substr(3) : ini_text);
    const auto found = keys.find(key);
    return found == keys.end() ? SettingValue{} : UnescapeValue(found->second);
}

SettingsFiles ReadSettingsFiles() {
    SettingsFiles files;
    files.problem = SettingsFileProblem();
    // QSettings' order: the application's file, the folder-wide one, then the system's.
    for (const std::string& folder : platform::ConfigFolders()) {
        for (const std::string& path :
             {folder + "/qx-recovery/qx-recovery.ini", folder + "/qx-recovery.ini"}) {
            // Must come before the open, since opening a FIFO for reading can block.
            if (PresentButIrregular(path))
                continue;
            std::ifstream in(path, std::ios::binary);
            if (!in)
                continue;
            // For an empty file the insertion below sets the failbit of text, which does no harm:
            // str() still returns an empty string.
            std::ostringstream text;
            text << in.rdbuf();
            files.texts.push_back(text.str());
        }
    }
    return files;
}

// The fallback works key by key: the first file that has the key wins, even with an empty value or
// a list, and later files fill in only the keys it lacks.
SettingValue ReadSetting(const SettingsFiles& files, const std::string& key) {
    for (const std::string& text : files.texts) {
        SettingValue value = ReadSettingFrom(text, key);
        if (value.present)
            return value;
    }
    return {};
}

SettingValue ReadSetting(const std::string& key) {
    return ReadSetting(ReadSettingsFiles(), key);
}

Settings LoadSettings() {
    return LoadSettings(ReadSettingsFiles());
}

// When the snapshot carries a problem, all defaults are returned, even if other files were read
// into texts.
Settings LoadSettings(const SettingsFiles& files) {
    Settings settings{kDefaultBootCredential, 1, {}};
    if (!files.problem.empty())
        return settings;
    // A list reads as no text, as QSettings' toString() gives for one.
    if (const SettingValue credential = ReadSetting(files, "BootCredential"); credential.present)
        settings.boot_credential = credential.list ? "" : credential.text;
    const SettingValue windows6 = ReadSetting(files, "IsWindows6");
    if (windows6.present && !windows6.list) {
        // As QString::toInt: an optional sign and decimal digits, spaces around allowed.
        std::istringstream number(windows6.text);
        long value = 1;
        number >> value;
        // A failed read stores 0 in value, so without ok a text such as "abc" would count as 0.
        // The order matters too: skipping white space at the end of the text can itself set the
        // failbit, so fail() is asked first. "0 " gives 0, while "0 x", "2" and an empty text give
        // 1.
        const bool ok = !number.fail() && (number >> std::ws).eof();
        settings.is_windows6 = ok && value == 0 ? 0 : 1;
    }
    if (const SettingValue folder = ReadSetting(files, "ImageFolder");
        folder.present && !folder.list)
        settings.image_folder = folder.text;
    return settings;
}

std::string SettingsValueProblem(bool check_credential, bool check_is_windows6) {
    return SettingsValueProblem(ReadSettingsFiles(), check_credential, check_is_windows6);
}

// Reports one problem at a time, the credential's first. A missing key is no problem because the
// default stands in for it.
std::string SettingsValueProblem(const SettingsFiles& files, bool check_credential,
                                 bool check_is_windows6) {
    const std::string where = " in " + SettingsFilePath();
    if (check_credential) {
        if (const SettingValue value = ReadSetting(files, "BootCredential"); value.present) {
            if (value.list) {
                return "the BootCredential setting" + where +
                       " holds a comma outside double quotes and would be read as a list; "
                       "write it as BootCredential=\"...\"";
            }
            const std::string problem = CredentialProblem(value.text);
            if (!problem.empty())
                return "the BootCredential setting" + where + " " + problem;
        }
    }
    if (check_is_windows6) {
        if (const SettingValue value = ReadSetting(files, "IsWindows6"); value.present) {
            // Stricter than LoadSettings, which would read "00" as 0. A list needs no test of its
            // own: its joined text, such as "0,1", holds a comma and matches neither value.
            if (value.text != "0" && value.text != "1") {
                return "the IsWindows6 setting" + where + " must be 0 or 1, not \"" + value.text +
                       "\"";
            }
        }
    }
    return {};
}

}  // namespace qx
