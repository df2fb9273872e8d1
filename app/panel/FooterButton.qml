import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Mivo.Look
import Mivo.Panel

// One button of the panel's footer row: a symbol over a title, sharing the row equally, with a
// faint rounded background while the pointer is over it. `callback` is called when clicked.
T.AbstractButton {
    id: button

    property string title
    property string symbol
    // Called when clicked ("action" is taken by AbstractButton).
    property var callback: null
    // True while the mouse pointer is over the button.
    readonly property bool hover: hovered

    hoverEnabled: true
    topPadding: 6
    bottomPadding: 6
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + topPadding + bottomPadding
    Layout.fillWidth: true
    Layout.preferredWidth: 1

    onClicked: {
        if (typeof callback === "function")
            callback()
    }

    contentItem: Item {
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight
        Column {
            id: column
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 3
            Item {
                width: Math.max(icon.width, 1)
                height: 17
                anchors.horizontalCenter: parent.horizontalCenter
                Symbol {
                    id: icon
                    name: button.symbol
                    size: 14
                    color: Theme.accentColor
                    anchors.centerIn: parent
                }
            }
            Text {
                text: button.title
                textFormat: Text.PlainText
                font: Look.font(11)
                color: Theme.primaryColor
                maximumLineCount: 1
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
    }

    background: Rectangle {
        radius: 6
        color: button.hover ? Theme.faintColor : "transparent"
    }
}
