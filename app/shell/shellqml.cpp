#include "shell/shellqml.h"

#include "setup/setupqml.h"
#include "shell/look/qmlsetup.h"

extern void qml_register_types_Mivo_Shell();

namespace mivo {

void setUpShellQml(QQmlEngine& engine)
{
    // Keeps the module's type registration in the link (static library, no plugin).
    volatile auto keep = &qml_register_types_Mivo_Shell;
    (void)keep;
    setUpSetupQml(engine);
    setUpLook(engine);
}

} // namespace mivo
