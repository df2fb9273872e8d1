import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Panel

// A label: a symbol before a text, font 12, in the secondary colour.
RowLayout {
    property string symbol
    property string text
    property real fontSize: 12

    spacing: 5

    Symbol {
        name: parent.symbol
        size: parent.fontSize + 1
        Layout.alignment: Qt.AlignVCenter
    }
    Text {
        text: parent.text
        textFormat: Text.PlainText
        font: Look.font(parent.fontSize)
        color: Theme.secondaryColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
    }
}
