// The floor under Mivo's start to its tray icon: a Qt program that does nothing but show the icon,
// through the same tray code as Mivo (a QGuiApplication and the X11 tray icon window). The start-up
// bench measures it beside Mivo and the native peers, which shows how much of Mivo's time is Qt's
// own and how much is Mivo's.
#include "platform/statusbar.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include <memory>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const std::unique_ptr<mivo::StatusItem> item = mivo::statusBar().makeItem();
    if (!item)
        return 1;
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x33, 0x33, 0x33));
    item->setImage(image, true);
    return app.exec();
}
