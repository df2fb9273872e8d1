import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Mivo.Look

// One application of the block list: its icon and name, a green dot while it runs, and a mark
// that shows whether it is selected. Clicking anywhere on the row emits toggle().
T.AbstractButton {
    id: row

    property string name   // what is saved and what finds the icon
    property string title  // what the user reads
    property bool running: false
    property bool on: false

    signal toggle

    readonly property color runningColor: Theme.dark ? "#30d158" : "#34c759"

    hoverEnabled: true
    leftPadding: 8
    rightPadding: 8
    topPadding: 5
    bottomPadding: 5
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    onClicked: row.toggle()

    background: Rectangle {
        radius: 6
        color: row.hovered ? Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.05)
                           : "transparent"
    }

    contentItem: RowLayout {
        spacing: 8

        Image {
            objectName: "icon"
            source: Look.appIconSource(row.name)
            sourceSize: Qt.size(40, 40)
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }
        Text {
            objectName: "title"
            text: row.title
            textFormat: Text.PlainText
            font: Look.font(13)
            color: Theme.primaryColor
            elide: Text.ElideRight
            maximumLineCount: 1
            // As wide as the whole name, less when the row is too narrow (then elided).
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.maximumWidth: Math.ceil(titleMetrics.advanceWidth) + 1

            TextMetrics {
                id: titleMetrics
                text: row.title
                font: Look.font(13)
            }
        }
        Rectangle {
            id: dot
            objectName: "running"
            visible: row.running
            implicitWidth: 6
            implicitHeight: 6
            radius: 3
            color: row.runningColor
            readonly property string toolTip: "Running now"

            HoverHandler {
                id: dotHover
            }
            HoverTip {
                text: dot.toolTip
                visible: dotHover.hovered
            }
        }
        Item {
            Layout.fillWidth: true
        }
        Image {
            objectName: "mark"
            source: row.on ? Look.templateImageSource("checkmark.circle.fill", Theme.accentColor)
                           : Look.templateImageSource("circle", Qt.rgba(Theme.secondaryColor.r,
                                 Theme.secondaryColor.g, Theme.secondaryColor.b, Theme.secondaryColor.a * 0.5))
            sourceSize.height: 16
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
    }
}
