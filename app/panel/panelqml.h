#pragma once

class QQmlEngine;

namespace mivo {

// Keeps the panel's views (import Mivo.Panel) in the link. They import the setup's views
// (Mivo.Setup): an engine showing them sets those up too.
void setUpPanelQml(QQmlEngine& engine);

} // namespace mivo
