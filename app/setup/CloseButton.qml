import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T

// A plain button (no bezel) showing the close symbol, with the tooltip "Close".
T.AbstractButton {
    id: button

    readonly property string toolTipText: qsTr("Close")

    implicitWidth: icon.implicitWidth
    implicitHeight: icon.implicitHeight
    hoverEnabled: true
    opacity: down ? 0.7 : 1.0

    contentItem: CloseIcon { id: icon }

    ToolTip.text: toolTipText
    ToolTip.visible: hovered
    ToolTip.delay: 600
}
