import QtQuick
import Mivo.Look

// A small capsule label; `on` fills it with the accent colour.
Rectangle {
    id: pill

    property string text
    property bool on: false

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: on ? Theme.accentColor : Theme.faintColor

    Text {
        id: label
        x: 8
        y: 3
        text: pill.text
        // Shown as written: a name that looks like markup stays text.
        textFormat: Text.PlainText
        font: Look.font(11, Font.DemiBold)
        color: pill.on ? Theme.windowBackgroundColor : Theme.secondaryColor
    }
}
