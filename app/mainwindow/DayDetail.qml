import QtQuick
import QtQuick.Layouts
import Mivo.Look

// Everything about one day: its date, then either a short empty text or four figures, the minutes
// per hour, the most tempting names and the day's sessions. `detail` comes from the history model.
ColumnLayout {
    id: dayDetail

    property var detail: ({})

    spacing: 16

    RowLayout {
        Layout.fillWidth: true

        Text {
            objectName: "header"
            text: dayDetail.detail.header || ""
            textFormat: Text.PlainText
            font: Look.font(16, Font.DemiBold)
            color: Theme.primaryColor
            Layout.alignment: Qt.AlignBaseline
        }
        Text {
            objectName: "todayTag"
            visible: !!dayDetail.detail.isToday
            text: "Today"
            textFormat: Text.PlainText
            font: Look.font(12)
            color: Theme.secondaryColor
            Layout.alignment: Qt.AlignBaseline
        }
        Item {
            Layout.fillWidth: true
        }
    }

    Text {
        objectName: "emptyText"
        visible: !!dayDetail.detail.empty
        text: dayDetail.detail.emptyText || ""
        textFormat: Text.PlainText
        font: Look.font(13)
        color: Theme.secondaryColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    ColumnLayout {
        objectName: "figures"
        visible: !dayDetail.detail.empty
        spacing: 16
        Layout.fillWidth: true

        RowLayout {
            spacing: 10
            Layout.fillWidth: true

            Repeater {
                model: dayDetail.detail.stats || []
                StatTile {
                    required property var modelData
                    objectName: "stat"
                    value: modelData.value
                    label: modelData.label
                    // Four tiles share the width equally.
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignVCenter
                }
            }
        }

        ColumnLayout {
            objectName: "hourChart"
            visible: !!dayDetail.detail.showChart
            spacing: 6
            Layout.fillWidth: true

            Text {
                text: "When you focused"
                textFormat: Text.PlainText
                font: Look.font(12, Font.DemiBold)
                color: Theme.secondaryColor
            }
            Item {
                id: chart
                readonly property var hours: dayDetail.detail.hours || []
                readonly property real topMinutes: dayDetail.detail.maxHourMinutes || 0
                readonly property real axisHeight: 14
                readonly property real slot: width / 24
                implicitHeight: 70
                Layout.fillWidth: true

                Repeater {
                    model: chart.hours.length
                    Rectangle {
                        required property int index
                        objectName: "bar"
                        readonly property real minutes: chart.hours[index]
                        x: (index + 0.15) * chart.slot
                        width: chart.slot * 0.7
                        height: chart.topMinutes > 0 ? minutes / chart.topMinutes * (chart.height - chart.axisHeight - 2) : 0
                        y: chart.height - chart.axisHeight - height
                        radius: Math.min(2, width / 2, height / 2)
                        color: Theme.accentColor
                    }
                }
                Repeater {
                    model: dayDetail.detail.axis || []
                    Text {
                        required property var modelData
                        x: Math.max(0, (modelData.hour + 0.5) * chart.slot - width / 2)
                        y: chart.height - chart.axisHeight + 2
                        text: modelData.label
                        textFormat: Text.PlainText
                        font: Look.font(10)
                        color: Theme.secondaryColor
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "mostTempting"
            visible: (dayDetail.detail.tempting || []).length > 0
            spacing: 6
            Layout.fillWidth: true

            Text {
                text: "Most tempting"
                textFormat: Text.PlainText
                font: Look.font(12, Font.DemiBold)
                color: Theme.secondaryColor
            }
            Repeater {
                model: dayDetail.detail.tempting || []
                RowLayout {
                    required property var modelData
                    objectName: "tempting"
                    Layout.fillWidth: true

                    Text {
                        text: modelData.name
                        textFormat: Text.PlainText
                        font: Look.font(13)
                        color: Theme.primaryColor
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Text {
                        text: modelData.count
                        textFormat: Text.PlainText
                        font: Look.font(13, Font.DemiBold)
                        color: Theme.primaryColor
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "sessions"
            spacing: 6
            Layout.fillWidth: true

            Text {
                objectName: "sessionsTitle"
                text: dayDetail.detail.sessionsTitle || ""
                textFormat: Text.PlainText
                font: Look.font(12, Font.DemiBold)
                color: Theme.secondaryColor
            }
            Repeater {
                model: dayDetail.detail.sessions || []
                RowLayout {
                    required property var modelData
                    objectName: "session"
                    Layout.fillWidth: true

                    Text {
                        objectName: "range"
                        text: modelData.range
                        textFormat: Text.PlainText
                        font: Look.font(13)
                        color: Theme.primaryColor
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignBaseline
                    }
                    Text {
                        objectName: "length"
                        text: modelData.length
                        textFormat: Text.PlainText
                        font: Look.font(13, Font.DemiBold)
                        color: Theme.primaryColor
                        Layout.alignment: Qt.AlignBaseline
                    }
                }
            }
        }
    }
}
