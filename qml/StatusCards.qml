import QtQuick
import QtQuick.Layouts

// The cards between the conversation and the composer that tell what the team is doing and what
// it needs from the user. Each card shows only while its condition holds.
ColumnLayout {
    property var service: null
    property var current: ({})

    spacing: 14
}
