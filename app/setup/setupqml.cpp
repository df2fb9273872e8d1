#include "setup/setupqml.h"

extern void qml_register_types_Mivo_Setup();

namespace mivo {

void setUpSetupQml(QQmlEngine& engine)
{
    // Keeps the module's type registration in the link (static library, no plugin).
    volatile auto keep = &qml_register_types_Mivo_Setup;
    (void)keep;
    (void)engine;
}

} // namespace mivo
