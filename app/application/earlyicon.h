#pragma once

#include "platform/statusbar.h"

#include <QStringList>

#include <memory>

namespace mivo {

// The tray icon of the always-running copy, shown before the program loads its views: only for
// a copy started plainly as the agent, from the Applications folder, while no other copy holds
// the data folder (the copy that will run). None otherwise, or without a tray.
std::unique_ptr<StatusItem> showEarlyIcon(const QStringList& arguments);

} // namespace mivo
