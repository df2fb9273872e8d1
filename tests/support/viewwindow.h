#pragma once

// A view shown in a window of its own, so that tests click and type into it as a user would:
// clicks land on the middle of an item, and disabled items ignore them. Header-only; for test
// programs that link Qt Quick.

#include "look/fitting.h"
#include "look/theme.h"

#include <QImage>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace mivo::test {

class ViewWindow {
public:
    // Takes the view (made from a component) and shows it at its fitting size; a view taller than
    // maxHeight (when given) is shown in a window of that height, as a scrolling page would be,
    // so that a very long view is not drawn whole at every frame.
    explicit ViewWindow(std::unique_ptr<QObject> view, int maxHeight = 0) : view_(std::move(view)), maxHeight_(maxHeight)
    {
        item_ = qobject_cast<QQuickItem*>(view_.get());
        EXPECT_TRUE(item_) << "the view is not an item";
        if (!item_)
            return;
        window_.setFlags(Qt::Tool | Qt::FramelessWindowHint);
        item_->setParentItem(window_.contentItem());
        window_.setPosition(0, 0);
        settle();
        window_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
        settle();
    }
    ~ViewWindow()
    {
        // The view goes while its window still exists.
        view_.reset();
    }
    ViewWindow(const ViewWindow&) = delete;
    ViewWindow& operator=(const ViewWindow&) = delete;

    QQuickItem* root() const { return item_; }
    QQuickWindow& window() { return window_; }

    // Lays the view out again and fits the window to it (after a change of its model).
    void settle()
    {
        if (!item_)
            return;
        for (int pass = 0; pass < 3; ++pass) {
            QCoreApplication::processEvents();
            layOutNow(*item_);
            QSize size = fittingSize(*item_);
            if (maxHeight_ > 0)
                size.setHeight(std::min(size.height(), maxHeight_));
            window_.resize(size);
        }
        QCoreApplication::processEvents();
    }

    // The view as it is drawn now, on the window background of the current appearance.
    QImage grab()
    {
        window_.setColor(Theme::instance().windowBackgroundColor());
        settle();
        return window_.grabWindow();
    }

    // The visible item with this object name in the view's item tree, or nullptr. Items inside
    // hidden items count as hidden.
    QQuickItem* find(const char* name) const { return item_ ? findIn(item_, QString::fromLatin1(name)) : nullptr; }

    // A left click in the middle of the item; false when it is not shown.
    bool click(QQuickItem* item)
    {
        settle();
        if (!item || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
            return false;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        settle();
        return true;
    }
    bool click(const char* name) { return click(find(name)); }

    // Gives the item the keyboard focus and types the text (Latin-1) into it.
    void type(QQuickItem* item, const QString& text)
    {
        ASSERT_TRUE(item);
        window_.requestActivate();
        item->forceActiveFocus();
        for (const QChar c : text)
            QTest::keyClick(&window_, c.toLatin1());
        QCoreApplication::processEvents();
    }
    void key(Qt::Key key)
    {
        QTest::keyClick(&window_, key);
        QCoreApplication::processEvents();
    }

private:
    static QQuickItem* findIn(QQuickItem* item, const QString& name)
    {
        if (!item->isVisible())
            return nullptr;
        if (item->objectName() == name)
            return item;
        const auto children = item->childItems();
        for (QQuickItem* child : children) {
            if (QQuickItem* found = findIn(child, name))
                return found;
        }
        return nullptr;
    }

    std::unique_ptr<QObject> view_;
    int maxHeight_ = 0;
    QQuickItem* item_ = nullptr;
    QQuickWindow window_;
};

} // namespace mivo::test
