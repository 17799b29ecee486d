import QtQuick

// What one agent received and produced in the viewed task, opened from the team page and by the
// window's page hook for `run`.
FloatingDialog {
    property var service: null
    property var run: ({})

    objectName: "agentDetails"
    width: parent ? Math.min(620, parent.width - 80) : 620
    height: parent ? Math.min(600, parent.height - 80) : 600
}
