#pragma once

class QQmlEngine;

namespace mivo {

// Makes the setup's views (import Mivo.Setup) and the look available in an engine.
void setUpSetupQml(QQmlEngine& engine);

} // namespace mivo
