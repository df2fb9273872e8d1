import QtQuick
import QtQuick.Templates as T
import Mivo.Look

// A single-line text field with a rounded border and a placeholder, in the look's colours.
T.TextField {
    id: field

    implicitWidth: Math.max(120, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(contentHeight, placeholder.implicitHeight) + topPadding + bottomPadding
    leftPadding: 7
    rightPadding: 7
    topPadding: 4
    bottomPadding: 4
    font: Look.font(13)
    color: Theme.primaryColor
    selectionColor: Theme.accentSoftColor
    selectedTextColor: Theme.primaryColor
    placeholderTextColor: Theme.secondaryColor
    verticalAlignment: TextInput.AlignVCenter

    Text {
        id: placeholder
        x: field.leftPadding
        y: field.topPadding
        width: field.width - field.leftPadding - field.rightPadding
        height: field.height - field.topPadding - field.bottomPadding
        text: field.placeholderText
        textFormat: Text.PlainText
        font: field.font
        color: field.placeholderTextColor
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        visible: field.length === 0 && !field.preeditText
    }

    background: Rectangle {
        radius: 5
        color: Theme.cardColor
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Qt.rgba(Theme.accentColor.r, Theme.accentColor.g, Theme.accentColor.b, 0.6)
                                        : Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.2)
    }
}
