#pragma once

#include "platform/statusbar.h"

#include <QStringList>

#include <memory>

namespace mivo {

// Whether this copy is the always-running one the service manager started (MIVO_AGENT=1).
bool isAgentCopy();
// Whether the program runs from its bundle in the Applications folder.
bool runsFromApplicationsFolder();

// The tray icon of the always-running copy, shown before the program loads its views: only for
// a copy started plainly as the agent, from the Applications folder, while no other copy holds
// the data folder (the copy that will run). None otherwise, or without a tray.
std::unique_ptr<StatusItem> showEarlyIcon(const QStringList& arguments);

} // namespace mivo
