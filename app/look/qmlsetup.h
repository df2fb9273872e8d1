#pragma once

class QQmlEngine;

namespace mivo {

// Makes the look's QML module (import Mivo.Look) and its image providers ("image://mivo",
// "image://appicon") available in an engine. Every engine that shows a view goes through this
// (or through a subsystem's own set-up that calls it).
void setUpLook(QQmlEngine& engine);

} // namespace mivo
