#pragma once

class QQmlEngine;

namespace mivo {

// Keeps the setup's views (import Mivo.Setup) in the link. The application sets up every module
// of an engine in one place (setUpApplicationQml); a test sets up the modules its views import.
void setUpSetupQml(QQmlEngine& engine);

} // namespace mivo
