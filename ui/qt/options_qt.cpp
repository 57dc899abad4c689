/*
 * Turns the argument list into a ParseResult with QCommandLineParser. OptionTable() is walked
 * twice: first to declare the options, then, after a parse without errors, to collect the ones
 * that were set for ResultFromFound.
 */
#include "ui/options.h"

#include <QCommandLineParser>
#include <QStringList>

namespace qx {

ParseResult ParseOptions(const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kOptionsDescription));
    for (const OptionEntry& entry : OptionTable()) {
        QStringList names;
        for (const std::string& name : entry.names)
            names << QString::fromStdString(name);
        parser.addOption(QCommandLineOption(names, QString::fromStdString(entry.description),
                                            QString::fromStdString(entry.value_name)));
    }
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    // parse() hands errors back, where process() would print them and end the program. It takes
    // the first element as the program's name, not as an option.
    if (!parser.parse(list)) {
        ParseResult result;
        result.outcome = ParseOutcome::Error;
        result.message = parser.errorText().toStdString();
        return result;
    }
    FoundOptions found;
    for (const OptionEntry& entry : OptionTable()) {
        // Any of an option's names finds it; the last one is the key in found.values, so an entry
        // needs at least one name.
        const QString name = QString::fromStdString(entry.names.back());
        if (!parser.isSet(name))
            continue;
        std::vector<std::string> values;
        for (const QString& value : parser.values(name))
            values.push_back(value.toStdString());
        found.values.emplace_back(entry.names.back(), std::move(values));
    }
    for (const QString& argument : parser.positionalArguments())
        found.positional.push_back(argument.toStdString());
    // Qt writes this placeholder when no application object exists yet.
    QString help = parser.helpText();
    help.replace(QStringLiteral("<executable_name>"), QStringLiteral("qx-recovery"));
    return ResultFromFound(found, help.toStdString());
}

}  // namespace qx
