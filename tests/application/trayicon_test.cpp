// The status icon as the tray shows it: idle and active, for a light and a dark desktop palette,
// on a dark and on a light panel, the mark stands out from the panel. The pictures, drawn on each
// panel, are kept under <build>/snapshots-test/app/ for people to look at.
#include "platform/linux/systemtraystatusbar.h"
#include "application/statusicon.h"
#include "support/pixels.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

QImage onPanel(const QImage& picture, const QColor& panel)
{
    QImage shown(picture.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QImage source = picture;
    source.setDevicePixelRatio(1);
    QPainter painter(&shown);
    painter.drawImage(QPoint(0, 0), source);
    painter.end();
    return shown;
}

TEST(TrayIcon, TheMarkStandsOutOnDarkAndLightPanels)
{
    const struct Palette {
        const char* name;
        QColor text;
    } palettes[] = {{"lightpalette", QColor(0, 0, 0)}, {"darkpalette", QColor(255, 255, 255)}};
    const struct Panel {
        const char* name;
        QColor colour;
    } panels[] = {{"darkpanel", QColor(30, 30, 30)}, {"lightpanel", QColor(242, 242, 242)}};

    // The mark's own pixels, to measure against.
    const QImage mark = statusIcon(false, Qt::black).image;
    int markPixels = 0;
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x)
            if (qAlpha(mark.pixel(x, y)) > 128)
                ++markPixels;
    ASSERT_GT(markPixels, 100);

    QDir().mkpath(QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/app"));
    for (const bool active : {false, true})
        for (const Palette& palette : palettes)
            for (const Panel& panel : panels) {
                const std::string name = std::string("trayicon-") + (active ? "active-" : "idle-") + palette.name +
                                         "-" + panel.name;
                SCOPED_TRACE(name);
                const StatusIconImage icon = statusIcon(active, palette.text);
                const QImage picture = trayPicture(icon.image, icon.isTemplate, palette.text);
                ASSERT_FALSE(picture.isNull());
                const QImage shown = onPanel(picture, panel.colour);
                shown.scaled(shown.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .save(QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/app/") + QString::fromStdString(name) +
                          QStringLiteral(".png"));
                // Pixels of the mark (the green dot left aside) that differ clearly from the panel.
                const int markWidth = mark.width() + 4;
                int standingOut = 0;
                for (int y = 0; y < shown.height(); ++y)
                    for (int x = 0; x < std::min(markWidth, shown.width()); ++x)
                        if (colourDistance(shown.pixelColor(x, y), panel.colour) >= 120)
                            ++standingOut;
                EXPECT_GE(standingOut, markPixels / 3);
            }
}

} // namespace
} // namespace mivo::test
