import QtQuick
import QtQuick.Layouts
import Mivo.Look

// One figure of the day detail: the value on one line (shrinking to fit), its label below.
Rectangle {
    id: tile

    property string value
    property string label

    radius: 9
    color: Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.04)
    implicitWidth: column.implicitWidth + 20
    implicitHeight: column.implicitHeight + 20

    ColumnLayout {
        id: column
        x: 10
        y: 10
        width: tile.width - 20
        spacing: 2

        Text {
            objectName: "value"
            text: tile.value
            textFormat: Text.PlainText
            font: Look.font(16, Font.DemiBold)
            color: Theme.primaryColor
            maximumLineCount: 1
            fontSizeMode: Text.HorizontalFit
            minimumPointSize: font.pointSize * 0.7
            Layout.fillWidth: true
        }
        Text {
            objectName: "label"
            text: tile.label
            textFormat: Text.PlainText
            font: Look.font(11)
            color: Theme.secondaryColor
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
}
