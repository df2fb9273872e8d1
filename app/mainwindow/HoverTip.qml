import QtQuick
import QtQuick.Templates as T
import Mivo.Look

// A tooltip below its parent, in the look's colours. Show it with `visible: <hovered>`.
T.ToolTip {
    id: tip

    delay: 600
    padding: 6
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height + 4 : 0
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    font: Look.font(11)

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        color: Theme.primaryColor
    }

    background: Rectangle {
        radius: 4
        color: Theme.cardColor
        border.width: 1
        border.color: Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.15)
    }
}
