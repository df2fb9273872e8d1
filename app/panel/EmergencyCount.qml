import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivo.Look
import Mivo.Panel

// The emergency allowance outside a session: the dots and "N of 5 emergency ends left this month".
RowLayout {
    id: row

    required property StatusModel m
    readonly property string text: PanelTexts.emergencyCountText(m.emergencyLeft)
    readonly property string toolTipText: PanelTexts.emergencyCountToolTip(m.emergencyResets)

    spacing: 8

    EmergencyDots {
        leftCount: row.m.emergencyLeft
        Layout.alignment: Qt.AlignVCenter
    }
    Text {
        text: row.text
        textFormat: Text.PlainText
        font: Look.font(11)
        color: Theme.secondaryColor
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
    }

    HoverHandler { id: hover }
    ToolTip.text: toolTipText
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
}
