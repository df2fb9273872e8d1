import QtQuick
import QtQuick.Layouts
import Mivo.Look

// A labelled field: its label in small secondary type above a text field at most 300 wide.
ColumnLayout {
    id: labelled

    property string label
    property alias text: input.text
    property alias placeholder: input.placeholderText
    property alias fieldName: input.objectName
    signal edited(string text)

    spacing: 4

    Text {
        text: labelled.label
        textFormat: Text.PlainText
        font: Look.font(12, Font.DemiBold)
        color: Theme.secondaryColor
    }
    LeagueTextField {
        id: input
        Layout.fillWidth: true
        Layout.maximumWidth: 300
        onTextEdited: labelled.edited(text)
    }
}
