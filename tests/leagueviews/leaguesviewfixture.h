#pragma once

// Shared by the leagues pages' view tests: an engine with the leagues pages, any QML warning a
// failure, English texts, the league test's clock (Wednesday 11 March 2026, 10:00), keyring and
// league service on 127.0.0.1, and the page shown in a window of its own.

#include "viewsfixture.h"

#include "leagues/leaguefixture.h"
#include "support/qmlwarnings.h"
#include "support/viewwindow.h"

#include "leagues/leagueboardstate.h"
#include "leagues/leaguemodel.h"
#include "leagues/leaguesqml.h"
#include "look/qmlsetup.h"
#include "leagues/leagueviewstate.h"
#include "look/renderer.h"
#include "look/theme.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

namespace mivo::test {

inline QString snapshotsFolder()
{
    return QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/");
}

class LeaguesViewTest : public LeagueTest {
protected:
    void SetUp() override
    {
        LeagueTest::SetUp();
        setUpLook(engine);
        setUpLeaguesQml(engine);
        savedTheme = Theme::instance().save();
        Theme::instance().setDark(false);
    }
    void TearDown() override
    {
        shown.reset();
        Theme::instance().restore(savedTheme);
        LeagueTest::TearDown();
    }

    // The leagues page over `model`, shown in a window `width` wide.
    ViewWindow& show(LeagueModel* model, bool sessionRunning = false, int width = 688, int maxHeight = 0)
    {
        showNow(model, sessionRunning, width, maxHeight);
        // A model made just now asks the keyring for its token first: the page shows what the
        // keyring's answer (or its failure) leads to.
        EXPECT_TRUE(waitFor([&] { return !model->keyringWait() || tokenFailure() != SecretOk; }));
        shown->settle();
        return *shown;
    }

    // The same at once, whatever the keyring has answered so far.
    ViewWindow& showNow(LeagueModel* model, bool sessionRunning = false, int width = 688, int maxHeight = 0)
    {
        shown.reset();
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Mivo.Leagues\nLeaguesView { width: " + QByteArray::number(width) +
                              " }\n",
                          QUrl(QStringLiteral("file:///test/page.qml")));
        std::unique_ptr<QObject> page(component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue(model)},
             {QStringLiteral("sessionRunning"), sessionRunning}}));
        EXPECT_TRUE(page) << component.errorString().toStdString();
        shown = std::make_unique<ViewWindow>(std::move(page), maxHeight);
        shown->settle();
        return *shown;
    }

    // The shown page's board or intro state.
    LeagueBoardState* board() const
    {
        QQuickItem* item = shown ? shown->find("board") : nullptr;
        return item ? item->property("boardState").value<LeagueBoardState*>() : nullptr;
    }
    LeagueIntroState* intro() const
    {
        QQuickItem* item = shown ? shown->find("intro") : nullptr;
        return item ? item->property("introState").value<LeagueIntroState*>() : nullptr;
    }

    bool enabled(const char* name) const
    {
        QQuickItem* item = shown ? shown->find(name) : nullptr;
        EXPECT_TRUE(item) << name;
        return item && item->isEnabled();
    }
    QString text(const char* name) const
    {
        QQuickItem* item = shown ? shown->find(name) : nullptr;
        EXPECT_TRUE(item) << name;
        return item ? item->property("text").toString() : QString();
    }
    bool visible(const char* name) const { return shown && shown->find(name); }

    // Draws the shown page into the snapshots folder as "leagues-<name>-light.png" / "-dark.png".
    void snapshot(const QString& name, bool dark)
    {
        Theme::instance().setDark(dark);
        const QImage image = shown->grab();
        EXPECT_FALSE(image.isNull());
        const QString path = snapshotsFolder() + QStringLiteral("leagues-") + name +
                             (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        EXPECT_TRUE(writePng(image, path)) << path.toStdString();
        Theme::instance().setDark(false);
    }

    EnglishLocale english;
    QQmlEngine engine;
    QmlWarnings warnings{engine};
    Theme::Saved savedTheme{};
    std::unique_ptr<ViewWindow> shown;
};

} // namespace mivo::test
