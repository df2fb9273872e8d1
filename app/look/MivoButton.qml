import QtQuick
import QtQuick.Templates as T
import Mivo.Look

// The application's button. `kind` is one of MivoButtonStyle.Primary, .Secondary, .Quiet.
T.Button {
    id: control

    property int kind: MivoButtonStyle.Primary
    // The opacity the button settles at; presses animate towards it.
    readonly property real restingOpacity: MivoButtonStyle.opacityFor(enabled, down)

    font: Look.font(MivoButtonStyle.fontSize, Font.DemiBold)
    leftPadding: MivoButtonStyle.horizontalPadding(kind)
    rightPadding: MivoButtonStyle.horizontalPadding(kind)
    topPadding: MivoButtonStyle.verticalPadding(kind)
    bottomPadding: MivoButtonStyle.verticalPadding(kind)
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    hoverEnabled: false

    // Presses animate; becoming disabled shows at once.
    property real pressOpacity: MivoButtonStyle.opacityFor(true, down)
    Behavior on pressOpacity {
        NumberAnimation {
            duration: MivoButtonStyle.pressAnimationMs
            easing.type: Easing.OutQuad
        }
    }
    opacity: enabled ? pressOpacity : restingOpacity

    contentItem: Text {
        text: control.text
        // Shown as written: a name that looks like markup stays text.
        textFormat: Text.PlainText
        font: control.font
        color: control.kind === MivoButtonStyle.Primary ? Theme.windowBackgroundColor : Theme.accentColor
        maximumLineCount: 1
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: MivoButtonStyle.cornerRadius
        color: control.kind === MivoButtonStyle.Primary ? Theme.accentColor
             : control.kind === MivoButtonStyle.Secondary ? Theme.accentSoftColor
             : "transparent"
    }
}
