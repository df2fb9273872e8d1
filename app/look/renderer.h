#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>

class QDeadlineTimer;
class QQmlComponent;
class QQmlEngine;
class QQuickItem;

namespace mivo {

// Renders views off screen, for snapshot mode and for tests. A view is a QML component whose
// root is an item; it is made with the given initial properties, laid out at its fitting size
// (its implicit size, or the size it sets itself), put on the window background colour of the
// chosen appearance (switched for the time of the render in the theme of the component's engine)
// and drawn by the software scene graph. Works without a display under the
// offscreen platform. Returns a null image when the component does not make an item.
//
// The software scene graph must be chosen before the first Qt Quick window exists; programs and
// test mains call useSoftwareRendering() first thing.
void useSoftwareRendering();

//
// A view is drawn once nothing in it is loading any more (an image, an application icon, a
// loader's page), however long that takes up to renderSettleLimit; a view with nothing to load
// is drawn at once.
QImage renderToImage(QQmlComponent& component, bool dark, const QVariantMap& properties = {});
// The same, handing the drawn view and its window's size to `inspect` before the view goes (tests
// look at what was drawn).
QImage renderToImage(QQmlComponent& component, bool dark, const QVariantMap& properties,
                     const std::function<void(QQuickItem& view, const QSize& window)>& inspect);

// The longest a render waits for loads to finish.
inline constexpr std::chrono::milliseconds renderSettleLimit{300};

// Whether anything in the subtree of `root` is still loading: an image (of any kind) or a
// loader's component.
bool stillLoading(const QQuickItem& root);

// Runs the event loop until nothing under `root` is loading or the deadline has passed; true when
// nothing is loading.
bool waitForLoads(const QQuickItem& root, const QDeadlineTimer& deadline);

// Convenience: a component from QML text (imports included), made in `engine`.
QImage renderQmlToImage(QQmlEngine& engine, const QByteArray& qml, bool dark,
                        const QVariantMap& properties = {});

// Writes an image as PNG, creating missing folders; false when that fails.
bool writePng(const QImage& image, const QString& path);

} // namespace mivo
