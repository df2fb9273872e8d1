import QtQuick
import QtQuick.Layouts
import Mivo.Look

// The drawn automation switch for Google Chrome in the system settings, switched on, with the
// click hint on it. Always in the light scheme.
ArtCard {
    RowLayout {
        width: parent.width
        spacing: 10
        Image {
            source: Look.templateImageSource("globe", "#007aff")
            sourceSize.height: 18
        }
        Text {
            text: "Google Chrome"
            textFormat: Text.PlainText
            font: Look.font(13)
            color: "#000000"
        }
        Item { Layout.fillWidth: true }
        ArtSwitch {
            on: true
            knobShadow: false
            ClickHere { on: true }
        }
    }
}
