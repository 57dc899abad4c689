#pragma once
// The wizard's debug channel in Qt logging categories: qx.link, qx.discovery, qx.plan,
// qx.network and qx.run, at debug level. --debug or QX_DEBUG switches them all on; the usual
// QT_LOGGING_RULES (for instance "qx.link.debug=true" or "qx.discovery.debug=false") then
// choose among them, as in any Qt program.
namespace qx {

// Routes the debug channel into the categories (the wizard, before its run log opens).
void InstallQtLogCategories();

}  // namespace qx
