/*
 * Routes the platform layer's debug records into Qt's logging, under "qx." categories that Qt's
 * logging rules can switch. The install step sets the rules first, then tells the platform layer
 * whether debug output is wanted, and last hands it a sink that filters each record by its own
 * category.
 */
#include "ui/log_categories.h"

#include <QLoggingCategory>

#include "platform/debug_output.h"

namespace qx {
namespace {

// Off at debug level unless switched on: the categories stay quiet in a normal run.
Q_LOGGING_CATEGORY(lcLink, "qx.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDiscovery, "qx.discovery", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlan, "qx.plan", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetwork, "qx.network", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRun, "qx.run", QtInfoMsg)

const QLoggingCategory& Category(platform::LogCategory category) {
    switch (category) {
        case platform::LogCategory::Link:
            return lcLink();
        case platform::LogCategory::Discovery:
            return lcDiscovery();
        case platform::LogCategory::Plan:
            return lcPlan();
        case platform::LogCategory::Network:
            return lcNetwork();
        case platform::LogCategory::Run:
            break;
    }
    // Run ends up here, as does a value outside the enum, so there is a category to return on
    // every path.
    return lcRun();
}

}  // namespace

void InstallQtLogCategories() {
    // Below QT_LOGGING_RULES and QT_LOGGING_CONF, which Qt applies after these rules.
    if (platform::DebugOutputEnabled())
        QLoggingCategory::setFilterRules(QStringLiteral("qx.*.debug=true"));
    // Asked after the rules are set, so that it sees their effect; the answer is taken once, here.
    const bool any = lcLink().isDebugEnabled() || lcDiscovery().isDebugEnabled() ||
                     lcPlan().isDebugEnabled() || lcNetwork().isDebugEnabled() ||
                     lcRun().isDebugEnabled();
    platform::EnableDebugOutput(any);
    platform::SetDebugRecordSink([](const platform::DebugRecord& record) {
        const QLoggingCategory& category = Category(record.category);
        // One enabled category turns on the output for all, so with only qx.plan on, a record of
        // qx.run is dropped here.
        if (category.isDebugEnabled()) {
            QMessageLogger(nullptr, 0, nullptr, category.categoryName()).debug().noquote()
                << QString::fromUtf8(record.stamp.data(),
                                     static_cast<qsizetype>(record.stamp.size()))
                << QString::fromUtf8(record.text.data(),
                                     static_cast<qsizetype>(record.text.size()));
        }
    });
}

}  // namespace qx
