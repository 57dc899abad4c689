/*
 * Turns the arguments into named options and positional arguments, or into one error message, and
 * lays out the help text. ParseOptions runs a Parser, which looks each name up in OptionTable and
 * gathers the values under one key per option. Parsing goes on after a mistake, so several unknown
 * names can be reported together, yet a single mistake discards what was found. Only an error-free
 * parse reaches ResultFromFound, together with the help text for the chosen program.
 */
#include "recovery/command_line.h"

#include <algorithm>

namespace qx {
namespace {

// The option a name stands for, or nullptr.
const OptionEntry* Find(const std::string& name) {
    for (const OptionEntry& entry : OptionTable()) {
        if (std::find(entry.names.begin(), entry.names.end(), name) != entry.names.end())
            return &entry;
    }
    return nullptr;
}

struct Parser {
    FoundOptions found;
    std::vector<std::string> unknown;
    std::string error;

    void Add(const OptionEntry& entry, const std::string* value) {
        // The last of an entry's names is its key, so all spellings of an option share one list,
        // and a repeated option adds its values in the order given.
        const std::string& key = entry.names.back();
        auto at = std::find_if(found.values.begin(), found.values.end(),
                               [&](const auto& entry) { return entry.first == key; });
        // A flag gets an entry with an empty list: being present is all it says. emplace_back can
        // invalidate the iterator, so it is taken anew.
        if (at == found.values.end()) {
            found.values.emplace_back(key, std::vector<std::string>{});
            at = found.values.end() - 1;
        }
        if (value != nullptr)
            at->second.push_back(*value);
    }

    // The value of an option found in argument (after "=" or in the next argument).
    bool TakeValue(const std::string& name, const std::string& argument, size_t* index,
                   const std::vector<std::string>& arguments) {
        const OptionEntry* entry = Find(name);
        // Register has already noted the unknown name; true here avoids a second report, and the
        // caller's result is false by then.
        if (entry == nullptr)
            return true;
        const size_t assign = argument.find('=');
        if (!entry->value_name.empty()) {
            if (assign == std::string::npos) {
                // This moves Parse's own loop index, so the next argument is consumed as the
                // value, even when it starts with "-".
                if (++*index >= arguments.size()) {
                    error = "Missing value after '" + argument + "'.";
                    return false;
                }
                Add(*entry, &arguments[*index]);
            } else {
                const std::string value = argument.substr(assign + 1);
                Add(*entry, &value);
            }
        } else if (assign != std::string::npos) {
            error = "Unexpected value after '" + argument.substr(0, assign) + "'.";
            return false;
        }
        return true;
    }

    // A name seen on the command line: counted as set, or as unknown.
    bool Register(const std::string& name) {
        const OptionEntry* entry = Find(name);
        if (entry == nullptr) {
            unknown.push_back(name);
            return false;
        }
        // Only a flag is stored at this point; an option that takes a value is stored once its
        // value has been read.
        if (entry->value_name.empty())
            Add(*entry, nullptr);
        return true;
    }

    bool Parse(const std::vector<std::string>& arguments) {
        bool ok = true;
        bool positional_only = false;
        // Argument 0 is skipped as the program's name.
        for (size_t i = 1; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            if (positional_only) {
                found.positional.push_back(argument);
            } else if (argument.rfind("--", 0) == 0) {
                // A bare "--" ends the options: whatever follows is positional, even with a
                // leading dash.
                if (argument.size() == 2) {
                    positional_only = true;
                    continue;
                }
                // For "--ab=1" the "=" is at 4, so 2 characters are taken: "ab". Without "=", npos
                // - 2 is still a huge count and substr takes the rest.
                const std::string name = argument.substr(2, argument.find('=') - 2);
                if (!Register(name) || !TakeValue(name, argument, &i, arguments))
                    ok = false;
            } else if (argument.size() > 1 && argument[0] == '-') {
                // One-letter names, compacted: "-hv".
                std::string name;
                bool value_found = false;
                for (size_t at = 1; at < argument.size(); ++at) {
                    name = argument.substr(at, 1);
                    if (!Register(name)) {
                        ok = false;
                        continue;
                    }
                    const OptionEntry* entry = Find(name);
                    // The rest of the argument belongs to the first letter that takes a value: if
                    // p does, "-p5" and "-p=5" both give "5". When nothing follows the letter,
                    // TakeValue below fetches the next argument.
                    if (!entry->value_name.empty()) {
                        if (at + 1 < argument.size()) {
                            if (argument[at + 1] == '=')
                                ++at;
                            const std::string value = argument.substr(at + 1);
                            Add(*entry, &value);
                            value_found = true;
                        }
                        break;
                    }
                    // A flag followed by "=" stops the scan, and TakeValue then reports the
                    // unexpected value.
                    if (at + 1 < argument.size() && argument[at + 1] == '=')
                        break;
                }
                if (!value_found && !TakeValue(name, argument, &i, arguments))
                    ok = false;
            } else {
                // A lone "-" and an empty argument also end up here.
                found.positional.push_back(argument);
            }
        }
        return ok;
    }

    std::string ErrorText() const {
        // A value error hides any unknown names, and a later value error has replaced an earlier
        // one.
        if (!error.empty())
            return error;
        if (unknown.size() == 1)
            return "Unknown option '" + unknown.front() + "'.";
        std::string names;
        for (const std::string& name : unknown)
            names += (names.empty() ? "" : ", ") + name;
        return "Unknown options: " + names + ".";
    }
};

// Text cut into lines at spaces: the first of at most first_width characters, the others of
// at most first_width + 1 (a line break in text is kept).
std::vector<std::string> Wrap(const std::string& text, size_t first_width) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t newline = text.find('\n', start);
        const std::string paragraph =
            text.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
        std::string line;
        size_t at = 0;
        while (at < paragraph.size()) {
            const size_t space = paragraph.find(' ', at);
            const std::string word =
                paragraph.substr(at, space == std::string::npos ? std::string::npos : space - at);
            const size_t width = lines.empty() ? first_width : first_width + 1;
            // The width is tested only when the line already holds something, so a word longer
            // than the width gets a line to itself, uncut.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                lines.push_back(line);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            at = space == std::string::npos ? paragraph.size() : space + 1;
        }
        // An empty paragraph still gives a line. Empty text therefore yields one empty line, which
        // lets HelpText print the names of an option without a description.
        lines.push_back(line);
        if (newline == std::string::npos)
            break;
        start = newline + 1;
    }
    return lines;
}

std::string HelpText(HelpFor which) {
    const bool console_program = which == HelpFor::kConsoleProgram;
    std::string text = std::string("Usage: ") +
                       (console_program ? "qx-recovery-cli" : "qx-recovery") + " [options]\n";
    text += kOptionsDescription;
    text += "\n\nOptions:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    size_t column = 0;
    for (const OptionEntry& entry : OptionTable()) {
        if (console_program && entry.wizard_only)
            continue;
        std::string names;
        for (const std::string& name : entry.names)
            names +=
                (names.empty() ? "  " : ", ") + std::string(name.size() == 1 ? "-" : "--") + name;
        if (!entry.value_name.empty())
            names += " <" + entry.value_name + ">";
        // The widest names cell, with its two leading spaces, sets where the descriptions start.
        column = std::max(column, names.size());
        rows.emplace_back(names, entry.description);
    }
    // As the wizard's help has always been laid out: an option's first line of up to 79
    // columns, the lines below it of up to 80.
    constexpr size_t kLineWidth = 79;
    const size_t indent = column + 2;
    for (const auto& [names, description] : rows) {
        // With column 20 the indent is 22 and the first width 57: first lines end at 79, later
        // ones at 22 + 58 = 80. The comparison comes before the subtraction because size_t would
        // wrap around; very wide names leave 20 for the description.
        const std::vector<std::string> lines =
            Wrap(description, kLineWidth > indent + 20 ? kLineWidth - indent : 20);
        for (size_t n = 0; n < lines.size(); ++n) {
            text += (n == 0 ? names + std::string(indent - names.size(), ' ')
                            : std::string(indent, ' ')) +
                    lines[n] + "\n";
        }
    }
    return text;
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& arguments, HelpFor which) {
    Parser parser;
    if (!parser.Parse(arguments)) {
        ParseResult result;
        result.outcome = ParseOutcome::Error;
        result.message = parser.ErrorText();
        return result;
    }
    return ResultFromFound(parser.found, HelpText(which));
}

}  // namespace qx
