import QtQuick
import QtQuick.Layouts

// The one-field connection of the main model to the hosted preset, shown in the window's
// connection popup and in the settings.
ColumnLayout {
    property var service: null
    property bool connecting: false
    property bool attempted: false

    spacing: 14
}
