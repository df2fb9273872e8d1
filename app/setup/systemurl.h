#pragma once

#include <QString>

namespace mivo {

// Opens a system settings link (one of the constants of platform/systemsettings.h) in the
// running desktop's own settings program. Where the desktop has none, or it cannot be started,
// nothing opens and the app log says so.
void openSystemURL(const QString& link);

} // namespace mivo
