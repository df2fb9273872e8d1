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
            BarChart {
                Layout.fillWidth: true
                bars: dayDetail.detail.hourBars || []
                plotHeight: 54
                radius: 2
                barShare: 0.7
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
