#pragma once

// Shared by the views' tests: an engine with the look (screens' fixtures add their own modules),
// objects made from QML text, colour comparisons and the folder where rendered images are kept
// for people to see.

#include "look/theme.h"
#include "look/qmlsetup.h"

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
        setUpLook(engine);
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

    // The view made from `view` with a markup-like text in place of "%1" shows that text as
    // written, at the width of plain text.
    void expectTextShownAsWritten(const char* view)
    {
        SCOPED_TRACE(view);
        const QString written = QStringLiteral("<b>Fire</b><i>fox</i> <font size='7'>&amp;</font>");
        auto root = make(QString::fromLatin1(view).arg(written).toUtf8());
        ASSERT_TRUE(root);
        QQuickItem* shown = findText(qobject_cast<QQuickItem*>(root.get()), written);
        ASSERT_TRUE(shown);
        auto plain = make("Text { textFormat: Text.PlainText }");
        ASSERT_TRUE(plain);
        plain->setProperty("font", shown->property("font"));
        plain->setProperty("text", written);
        EXPECT_DOUBLE_EQ(shown->implicitWidth(), qobject_cast<QQuickItem*>(plain.get())->implicitWidth());
    }

    static QQuickItem* findText(QQuickItem* root, const QString& text)
    {
        if (!root)
            return nullptr;
        if (root->inherits("QQuickText") && root->property("text").toString() == text)
            return root;
        const auto children = root->childItems();
        for (QQuickItem* child : children)
            if (QQuickItem* found = findText(child, text))
                return found;
        return nullptr;
    }

    static QVariant prop(const QObject* object, const char* name)
    {
        return object ? object->property(name) : QVariant();
    }

    QQmlEngine engine;
    Theme::Saved savedTheme{};
    QByteArray imports = "import QtQuick\nimport QtQuick.Layouts\nimport Mivo.Look\n";
};

} // namespace mivo::test

// Lets gtest print colours in failures.
inline void PrintTo(const QColor& colour, std::ostream* os)
{
    *os << colour.name(QColor::HexArgb).toStdString();
}
