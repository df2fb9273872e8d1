#pragma once

#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace mivo::test {

// An item by object name among the visual children, shown or not (Repeater rows have no object
// parent, so QObject::findChild does not reach them).
inline QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// The texts of every visible text item under `item`, in tree order.
inline void visibleTexts(QQuickItem* item, QStringList& texts)
{
    if (!item->isVisible())
        return;
    const QVariant text = item->property("text");
    if (item->inherits("QQuickText") && text.isValid() && !text.toString().isEmpty())
        texts.append(text.toString());
    for (QQuickItem* child : item->childItems())
        visibleTexts(child, texts);
}

} // namespace mivo::test
