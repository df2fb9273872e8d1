import QtQuick
import Mivo.Look

// Seven small squares: the days of the week one member won, today outlined.
Row {
    id: squares

    // Seven flags (missing ones count as not won); today's index, or -1.
    property var won: []
    property int today: -1

    spacing: 3

    Repeater {
        model: 7
        Rectangle {
            required property int index
            width: 9
            height: 9
            radius: 2
            color: squares.won && index < squares.won.length && squares.won[index]
                   ? Theme.accentColor
                   : Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.08)
            border.width: squares.today === index ? 1 : 0
            border.color: Theme.accentColor
        }
    }
}
