#pragma once

#include <QQuickItem>
#include <QString>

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

} // namespace mivo::test
