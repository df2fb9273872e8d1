import QtQuick
import QtQuick.Layouts
import Mivo.Look

// The heading of a block-list card: its symbol in the accent colour, its title, and on the far
// side a count on a faint capsule.
RowLayout {
    id: heading

    property string symbol
    property string title
    property int count

    spacing: 6
    Layout.fillWidth: true

    Image {
        source: Look.templateImageSource(heading.symbol, Theme.accentColor)
        sourceSize.height: 15
        Layout.preferredWidth: 15
        Layout.preferredHeight: 15
        fillMode: Image.PreserveAspectFit
        Layout.alignment: Qt.AlignVCenter
    }
    Text {
        text: heading.title
        textFormat: Text.PlainText
        font: Look.font(14, Font.DemiBold)
        color: Theme.primaryColor
        Layout.alignment: Qt.AlignVCenter
    }
    Item {
        Layout.fillWidth: true
    }
    Rectangle {
        objectName: "count"
        implicitWidth: countText.implicitWidth + 14
        implicitHeight: countText.implicitHeight + 4
        radius: height / 2
        color: Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.07)
        Layout.alignment: Qt.AlignVCenter

        Text {
            id: countText
            x: 7
            y: 2
            text: String(heading.count)
            textFormat: Text.PlainText
            font: Look.font(12, Font.DemiBold)
            color: Theme.secondaryColor
        }
    }
}
