import QtQuick
import QtQuick.Templates as T
import Mivo.Look

// A one-line text field with a rounded border; `placeholder` shows while it is empty.
T.TextField {
    id: field

    property string placeholder

    font: Look.font(13)
    color: Theme.primaryColor
    selectionColor: Theme.accentSoftColor
    selectedTextColor: Theme.primaryColor
    verticalAlignment: TextInput.AlignVCenter
    leftPadding: 7
    rightPadding: 7
    topPadding: 4
    bottomPadding: 4
    implicitWidth: 120
    implicitHeight: Math.max(contentHeight, placeholderText.implicitHeight) + topPadding + bottomPadding
    selectByMouse: true

    Text {
        id: placeholderText
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: field.length === 0 && field.preeditText.length === 0
        text: field.placeholder
        textFormat: Text.PlainText
        font: field.font
        color: Theme.secondaryColor
        opacity: 0.8
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 6
        color: Theme.cardColor
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus
                      ? Qt.rgba(Theme.accentColor.r, Theme.accentColor.g, Theme.accentColor.b, 0.6)
                      : Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.18)
    }
}
