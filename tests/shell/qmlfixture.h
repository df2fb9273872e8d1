#pragma once

// Shared by the shell's tests: an engine with the look and the shell's views, objects made from
// QML text, colour comparisons and the folder where rendered images are kept for people to see.

#include "shell/look/theme.h"
#include "shell/shellqml.h"

#include "support/pixels.h"

#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace mivo::test {

inline QString snapshotsFolder()
{
    return QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/");
}

class QmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpShellQml(engine);
        savedTheme = Theme::instance().save();
        Theme::instance().setDark(false);
    }
    void TearDown() override { Theme::instance().restore(savedTheme); }

    // Makes the root object of a QML text; the text's imports are added in front.
    std::unique_ptr<QObject> make(const QByteArray& body)
    {
        QQmlComponent component(&engine);
        component.setData(imports + body, QUrl(QStringLiteral("file:///test/inline.qml")));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    std::unique_ptr<QQmlComponent> component(const QByteArray& body)
    {
        auto c = std::make_unique<QQmlComponent>(&engine);
        c->setData(imports + body, QUrl(QStringLiteral("file:///test/inline.qml")));
        EXPECT_TRUE(c->isReady()) << c->errorString().toStdString();
        return c;
    }

    static QVariant prop(const QObject* object, const char* name)
    {
        return object ? object->property(name) : QVariant();
    }

    QQmlEngine engine;
    Theme::Saved savedTheme{};
    QByteArray imports = "import QtQuick\nimport QtQuick.Layouts\nimport Mivo.Look\nimport Mivo.Shell\n";
};

} // namespace mivo::test

// Lets gtest print colours in failures.
inline void PrintTo(const QColor& colour, std::ostream* os)
{
    *os << colour.name(QColor::HexArgb).toStdString();
}
