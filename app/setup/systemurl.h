#pragma once

#include <QString>

namespace mivo {

// Opens a system settings link (one of the constants of platform/systemsettings.h) in the
// running desktop's own settings program, else in any desktop's that is installed. Where none can
// be started, nothing opens, the app log says so and the result is false, so that the caller
// can tell the user.
bool openSystemURL(const QString& link);

} // namespace mivo
