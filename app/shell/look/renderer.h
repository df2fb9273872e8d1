#pragma once

#include <QImage>
#include <QString>
#include <QVariantMap>

class QQmlComponent;
class QQmlEngine;

namespace mivo {

// Renders views off screen, for snapshot mode and for tests. A view is a QML component whose
// root is an item; it is made with the given initial properties, laid out at its fitting size
// (its implicit size, or the size it sets itself), put on the window background colour of the
// chosen appearance and drawn by the software scene graph. Works without a display under the
// offscreen platform. Returns a null image when the component does not make an item.
//
// The software scene graph must be chosen before the first Qt Quick window exists; programs and
// test mains call useSoftwareRendering() first thing.
void useSoftwareRendering();

QImage renderToImage(QQmlComponent& component, bool dark, const QVariantMap& properties = {});

// Convenience: a component from QML text (imports included), made in `engine`.
QImage renderQmlToImage(QQmlEngine& engine, const QByteArray& qml, bool dark,
                        const QVariantMap& properties = {});

// Writes an image as PNG, creating missing folders; false when that fails.
bool writePng(const QImage& image, const QString& path);

} // namespace mivo
