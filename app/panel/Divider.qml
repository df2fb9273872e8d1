import QtQuick
import QtQuick.Layouts
import Mivo.Look

// A thin horizontal rule across the width it is given.
Rectangle {
    implicitHeight: 1
    implicitWidth: 10
    Layout.fillWidth: true
    color: Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.12)
}
