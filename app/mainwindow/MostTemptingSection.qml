import QtQuick
import QtQuick.Layouts
import Mivo.Look

// What the user tried to open most while it was blocked: a name, a bar as long as its share of
// the largest count, and the count. The owner leaves it out when the list is empty.
ColumnLayout {
    id: section

    required property var entries

    spacing: 10

    Text {
        text: "Most tempting"
        font: Look.font(14, Font.DemiBold)
        color: Theme.primaryColor
    }

    Repeater {
        model: section.entries
        RowLayout {
            id: entry
            required property var modelData
            Layout.fillWidth: true
            spacing: 10

            Text {
                text: entry.modelData.name
                textFormat: Text.PlainText
                font: Look.font(13)
                color: Theme.primaryColor
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.preferredWidth: 150
                Layout.maximumWidth: 150
                Layout.alignment: Qt.AlignVCenter
            }
            Item {
                id: area
                Layout.fillWidth: true
                Layout.preferredHeight: 14
                Layout.alignment: Qt.AlignVCenter
                Rectangle {
                    width: Math.max(6, area.width * entry.modelData.share)
                    height: 8
                    radius: 4
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.accentColor
                    opacity: 0.75
                }
            }
            Text {
                text: entry.modelData.countText
                textFormat: Text.PlainText
                font: Look.font(13, Font.DemiBold)
                color: Theme.primaryColor
                horizontalAlignment: Text.AlignRight
                // A count is never cut: a long one takes its room from the bar.
                maximumLineCount: 1
                Layout.preferredWidth: Math.max(44, implicitWidth)
                Layout.minimumWidth: implicitWidth
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }

    Text {
        text: "Times you tried to open something Mivo was blocking."
        font: Look.font(12)
        color: Theme.secondaryColor
    }
}
