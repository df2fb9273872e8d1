// Every state of the menu-bar panel a user can meet, drawn in light and dark into
// <build>/snapshots-test/ as "panel-<state>-light.png" and "-dark.png", with checks of the sizes
// and of the colours the look fixes.
#include "panelfixture.h"

#include "look/renderer.h"

#include <QFileInfo>

namespace mivo::test {
namespace {

using Phase = StatusModel::Phase;

struct State {
    const char* name;
    std::function<void(StatusModel&)> fill;
    // Clicks and typing after the panel is shown.
    std::function<void(ViewWindow&)> act;
    bool inWindow = false;
};

class PanelRender : public PanelTest {
protected:
    QImage render(const State& state, bool dark, StatusModel& m, std::unique_ptr<ViewWindow>& shown)
    {
        Theme::instance().setDark(dark);
        state.fill(m);
        shown = panel(m, state.inWindow);
        if (state.act)
            state.act(*shown);
        const QImage image = shown->grab();
        const QString path = snapshotsFolder() + QStringLiteral("panel-") + QLatin1String(state.name) +
                             (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        EXPECT_TRUE(writePng(image, path)) << path.toStdString();
        return image;
    }

    // The colour in the middle of an item of the view.
    static QColor colourAt(const QImage& image, QQuickItem* item, QPointF at = {-1, -1})
    {
        if (!item)
            return {};
        if (at.x() < 0)
            at = QPointF(item->width() / 2, item->height() / 2);
        const QPoint p = item->mapToScene(at).toPoint();
        return image.pixelColor(p);
    }
};

std::vector<State> states()
{
    auto sample = [](Phase phase) { return [phase](StatusModel& m) { fillSample(m, phase); }; };
    return {
        {"active", sample(Phase::active), nullptr},
        {"idle", sample(Phase::idle), nullptr},
        {"ended", sample(Phase::ended), nullptr},
        {"idle-nokey",
         [](StatusModel& m) {
             m.setSites(sampleSites());
             m.setApps(sampleApps());
             m.setPhoneFocusing(false);
         },
         nullptr},
        {"idle-phone",
         [](StatusModel& m) {
             fillSample(m, Phase::idle);
             m.setPhoneFocusing(true);
         },
         nullptr},
        {"idle-signin",
         [](StatusModel& m) {
             fillSample(m, Phase::idle);
             m.setCloudSignedIn(false);
         },
         nullptr},
        {"idle-signedin",
         [](StatusModel& m) {
             fillSample(m, Phase::idle);
             m.setCloudSignedIn(true);
         },
         nullptr},
        {"pairing",
         [](StatusModel& m) {
             fillSample(m, Phase::idle);
             m.setPairingMode(true);
         },
         nullptr},
        {"keyhelp", sample(Phase::idle), [](ViewWindow& w) { EXPECT_TRUE(w.click("keyHelpButton")); }},
        {"filter-warning",
         [](StatusModel& m) {
             fillSample(m, Phase::idle);
             m.setFilterOK(false);
         },
         nullptr},
        {"test-paused",
         [](StatusModel& m) {
             fillSample(m, Phase::active);
             m.setTest(true);
             m.setCounting(false);
             m.setTemptations(1);
             m.setPhoneFocusing(std::nullopt);
             m.setApps({"Slack", "Discord", "Steam", "Spotify", "Telegram", "Signal", "Mail", "Music", "News"});
             m.setEmergencyLeft(1);
         },
         nullptr},
        {"emergency-open", sample(Phase::active),
         [](ViewWindow& w) {
             EXPECT_TRUE(w.click("lostYourKey"));
             w.type(w.find("emergencyField"), QStringLiteral("quit the focus"));
         }},
        {"emergency-none-left",
         [](StatusModel& m) {
             fillSample(m, Phase::active);
             m.setEmergencyLeft(0);
         },
         nullptr},
        {"home",
         [](StatusModel& m) { fillSample(m, Phase::idle); }, nullptr, true},
    };
}

TEST_F(PanelRender, EveryStateInLightAndDark)
{
    for (const State& state : states()) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(state.name) + (dark ? " dark" : " light"));
            StatusModel m;
            std::unique_ptr<ViewWindow> shown;
            const QImage image = render(state, dark, m, shown);
            ASSERT_FALSE(image.isNull());
            const QColor window = Theme::windowBackgroundColor(dark);
            const QColor accent = Theme::accentColor(dark);
            // The popover is 320 wide with 16 of padding on the window background; the home
            // page's panel takes the page's width and has no padding.
            EXPECT_EQ(image.width(), state.inWindow ? 420 : 320);
            EXPECT_GT(image.height(), 200);
            EXPECT_LT(image.height(), 900);
            if (!state.inWindow) {
                // Inside a frame of one point (white or black at 22 %) that sets it apart from
                // the windows behind it.
                for (int y = 1; y < image.height() - 1; y += 7) {
                    ASSERT_EQ(image.pixelColor(3, y).rgb(), window.rgb()) << y;
                    ASSERT_EQ(image.pixelColor(image.width() - 4, y).rgb(), window.rgb()) << y;
                }
                const QColor frame = blend(dark ? QColor(Qt::white) : QColor(Qt::black), window, 0.22);
                for (const QPoint edge : {QPoint(0, image.height() / 2), QPoint(image.width() - 1, image.height() / 2),
                                          QPoint(image.width() / 2, 0), QPoint(image.width() / 2, image.height() - 1)})
                    EXPECT_LE(colourDistance(image.pixelColor(edge), frame), 3) << edge.x() << "," << edge.y();
            }
            // The mark in the header is in the accent colour.
            EXPECT_GT(pixelsNear(image.copy(0, 0, 60, 60), accent, 4), 20);
            // The footer row exists only in the popover.
            EXPECT_EQ(shown->find("footer") != nullptr, !state.inWindow);
            // The pill is filled with the accent colour only during a session.
            QQuickItem* pill = shown->find("phasePill");
            ASSERT_TRUE(pill);
            const QColor pillEdge = colourAt(image, pill, QPointF(pill->width() / 2, 1));
            if (m.phase() == Phase::active)
                EXPECT_LE(colourDistance(pillEdge, accent), 2);
            else
                EXPECT_LE(colourDistance(pillEdge, blend(Theme::primaryColor(dark), window, 0.08)), 2);
        }
    }
    EXPECT_TRUE(QFileInfo::exists(snapshotsFolder() + QStringLiteral("panel-home-dark.png")));
}

TEST_F(PanelRender, ColoursTheLookFixes)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const QColor window = Theme::windowBackgroundColor(dark);
        const QColor accent = Theme::accentColor(dark);
        {
            // Without a key both start buttons are drawn at 40 %.
            StatusModel m;
            std::unique_ptr<ViewWindow> shown;
            const QImage image = render({"idle-nokey",
                                         [](StatusModel& model) {
                                             model.setSites(sampleSites());
                                             model.setApps(sampleApps());
                                             model.setPhoneFocusing(false);
                                         },
                                         nullptr},
                                        dark, m, shown);
            QQuickItem* mac = shown->find("focusOnThisMac");
            EXPECT_LE(colourDistance(colourAt(image, mac, QPointF(3, mac->height() / 2)), blend(accent, window, 0.4)), 2);
            QQuickItem* everywhere = shown->find("focusEverywhere");
            EXPECT_LE(colourDistance(colourAt(image, everywhere, QPointF(3, everywhere->height() / 2)),
                                     blend(blend(accent, window, 0.14), window, 0.4)),
                      2);
        }
        {
            // Paused: the orange pause symbol, the clock in the secondary colour.
            StatusModel m;
            std::unique_ptr<ViewWindow> shown;
            const QImage image = render({"test-paused",
                                         [](StatusModel& model) {
                                             fillSample(model, Phase::active);
                                             model.setTest(true);
                                             model.setCounting(false);
                                             model.setTemptations(1);
                                             model.setPhoneFocusing(std::nullopt);
                                             model.setApps({"Slack", "Discord", "Steam", "Spotify", "Telegram",
                                                            "Signal", "Mail", "Music", "News"});
                                             model.setEmergencyLeft(1);
                                         },
                                         nullptr},
                                        dark, m, shown);
            const QColor orange = dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xff, 0x95, 0x00);
            QQuickItem* pause = shown->find("pauseSymbol");
            ASSERT_TRUE(pause);
            const QPoint at = pause->mapToScene(QPointF(0, 0)).toPoint();
            EXPECT_GT(pixelsNear(image.copy(QRect(at, pause->size().toSize())), orange, 8), 20);
            EXPECT_EQ(pixelsNear(image.copy(QRect(at, pause->size().toSize())), accent, 8), 0);
        }
        // The dots: filled with the accent colour for the ends left, faint for the rest.
        for (const int left : {-1, 0, 1, 2, 5, 9}) {
            SCOPED_TRACE(left);
            auto c = component("EmergencyDots { }");
            const QImage image = renderToImage(*c, dark, {{QStringLiteral("leftCount"), left}});
            ASSERT_EQ(image.size(), QSize(5 * 6 + 4 * 3, 6));
            const QColor faint = blend(Theme::primaryColor(dark), window, 0.15);
            for (int i = 0; i < 5; ++i) {
                const QColor centre = image.pixelColor(i * 9 + 3, 3);
                EXPECT_LE(colourDistance(centre, i < left ? accent : faint), 2) << i;
            }
            EXPECT_EQ(image.pixelColor(7, 3).rgb(), window.rgb()); // the gap between dots
        }
    }
}

} // namespace
} // namespace mivo::test
