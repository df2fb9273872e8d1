#include "panel/panelqml.h"

extern void qml_register_types_Mivo_Panel();

namespace mivo {

void setUpPanelQml(QQmlEngine& engine)
{
    // Keeps the module's type registration in the link (static library, no plugin).
    volatile auto keep = &qml_register_types_Mivo_Panel;
    (void)keep;
    (void)engine;
}

} // namespace mivo
