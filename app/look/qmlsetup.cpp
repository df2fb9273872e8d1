#include "look/qmlsetup.h"

#include "look/imageproviders.h"

#include <QQmlEngine>

// Generated with the QML module; taking its address keeps the module's type registration in the
// link even though the module lives in a static library without a plugin.
extern void qml_register_types_Mivo_Look();

namespace mivo {

void setUpLook(QQmlEngine& engine)
{
    volatile auto keep = &qml_register_types_Mivo_Look;
    (void)keep;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!engine.imageProvider(QStringLiteral("mivo")))
        engine.addImageProvider(QStringLiteral("mivo"), new TemplateImageProvider);
    if (!engine.imageProvider(QStringLiteral("appicon")))
        engine.addImageProvider(QStringLiteral("appicon"), new AppIconProvider);
}

} // namespace mivo
