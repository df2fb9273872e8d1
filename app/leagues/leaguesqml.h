#pragma once

class QQmlEngine;

namespace mivo {

// Makes the leagues pages (import Mivo.Leagues) and the look available in an engine.
void setUpLeaguesQml(QQmlEngine& engine);

} // namespace mivo
