#pragma once

// Shared by the main window's view tests: an engine with the pages' QML module, views shown in an
// off-screen window for inspection, rendered images kept for people to look at, and any QML
// warning failing the test that caused it.

#include "mainwindowmodules.h"
#include "look/fitting.h"
#include "look/renderer.h"
#include "look/theme.h"

#include "support/pixels.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace mivo::test {

inline QString viewSnapshotsFolder()
{
    return QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/");
}

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        current() = this;
        previousHandler_ = qInstallMessageHandler(&ViewTest::handleMessage);
        test::setUpMainWindowModules(engine);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                qmlWarnings << error.toString();
        });
        savedTheme_ = Theme::instance().save();
        Theme::instance().setDark(false);
    }

    void TearDown() override
    {
        engine.clearComponentCache();
        QCoreApplication::processEvents();
        Theme::instance().restore(savedTheme_);
        qInstallMessageHandler(previousHandler_);
        current() = nullptr;
        EXPECT_TRUE(qmlWarnings.isEmpty()) << qmlWarnings.join(QLatin1Char('\n')).toStdString();
    }

    // A view of the module, "qrc:/qt/qml/Mivo/MainWindow/<file>".
    std::unique_ptr<QQmlComponent> view(const QString& file)
    {
        auto component = std::make_unique<QQmlComponent>(
            &engine, QUrl(QStringLiteral("qrc:/qt/qml/Mivo/MainWindow/") + file));
        EXPECT_TRUE(component->isReady()) << component->errorString().toStdString();
        return component;
    }

    // Renders the view in one appearance and keeps the image as <name>-light.png / -dark.png.
    QImage snapshot(QQmlComponent& component, const QString& name, bool dark, const QVariantMap& properties = {})
    {
        const QImage image = renderToImage(component, dark, properties);
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        const QString path =
            viewSnapshotsFolder() + name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        EXPECT_TRUE(writePng(image, path)) << path.toStdString();
        return image;
    }

    QQmlEngine engine;
    QStringList qmlWarnings;

private:
    static ViewTest*& current()
    {
        static ViewTest* test = nullptr;
        return test;
    }
    static void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        const QByteArray category(context.category ? context.category : "");
        const bool fromQml = category.startsWith("qml") || category.startsWith("js") ||
                             category.startsWith("qt.qml") || category.startsWith("qt.quick") ||
                             text.contains(QStringLiteral(".qml"));
        if (type != QtDebugMsg && type != QtInfoMsg && fromQml && current())
            current()->qmlWarnings << text;
        if (current() && current()->previousHandler_)
            current()->previousHandler_(type, context, text);
    }

    Theme::Saved savedTheme_{};
    QtMessageHandler previousHandler_ = nullptr;
};

// A view made from a component and shown in an off-screen window for as long as this lives, so
// that a test can reach into it, change its model and look again.
class ShownView {
public:
    ShownView(QQmlComponent& component, const QVariantMap& properties, QSize size = {})
    {
        object_.reset(component.createWithInitialProperties(properties));
        item_ = qobject_cast<QQuickItem*>(object_.get());
        EXPECT_TRUE(item_) << component.errorString().toStdString();
        if (!item_)
            return;
        window_.setColor(Theme::windowBackgroundColor(Theme::instance().dark()));
        item_->setParentItem(window_.contentItem());
        if (size.isValid()) {
            item_->setWidth(size.width());
            item_->setHeight(size.height());
        }
        layOutNow(*item_);
        window_.resize(fittingSize(*item_));
        window_.setPosition(-10000, -10000);
        window_.show();
        settle();
    }
    ~ShownView()
    {
        // The view goes while its window still exists, so that the window releases its nodes.
        object_.reset();
        window_.hide();
    }

    QQuickItem* root() const { return item_; }
    QQuickWindow& window() { return window_; }

    // The item with this object name inside the view (searched through the item tree, where list
    // views keep their rows); null when there is none.
    QQuickItem* find(const QString& name) const { return item_ ? findIn(item_, name) : nullptr; }

    static QQuickItem* findIn(QQuickItem* item, const QString& name)
    {
        if (!item)
            return nullptr;
        const auto children = item->childItems();
        for (QQuickItem* child : children) {
            if (child->objectName() == name)
                return child;
        }
        for (QQuickItem* child : children) {
            if (QQuickItem* found = findIn(child, name))
                return found;
        }
        return nullptr;
    }

    // Every item with this object name inside the view, in tree order.
    QList<QQuickItem*> findAll(const QString& name) const
    {
        QList<QQuickItem*> found;
        collect(item_, name, found);
        return found;
    }

    // Lets bindings, layouts and list views catch up.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            if (item_)
                layOutNow(*item_);
        }
    }

    QImage grab()
    {
        settle();
        return window_.grabWindow();
    }

    // The opacity an item is drawn with: its own times its parents'.
    static double effectiveOpacity(const QQuickItem* item)
    {
        double opacity = 1.0;
        for (; item; item = item->parentItem())
            opacity *= item->opacity();
        return opacity;
    }

private:
    static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found)
    {
        if (!item)
            return;
        const auto children = item->childItems();
        for (QQuickItem* child : children) {
            if (child->objectName() == name)
                found.append(child);
            collect(child, name, found);
        }
    }

    QQuickWindow window_;
    std::unique_ptr<QObject> object_;
    QQuickItem* item_ = nullptr;
};

} // namespace mivo::test
