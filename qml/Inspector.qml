import QtQuick

// The column of the agent team, the project's files and the task's events. The window gives it
// its width, colour and side and chooses its page through `panel`.
Rectangle {
    property var service: null
    property string panel: "agents"
    property bool animated: true
}
