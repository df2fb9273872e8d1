#pragma once

#include <QQuickImageProvider>

namespace mivo {

// "image://mivo/<asset>/<argb hex>": a template asset tinted with a colour.
class TemplateImageProvider final : public QQuickImageProvider {
public:
    TemplateImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// "image://appicon/<name>": an application's icon (see appIcon).
class AppIconProvider final : public QQuickImageProvider {
public:
    AppIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace mivo
