import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq
import "Panels.js" as Panels
import "Revisions.js" as Revisions

// The revisions of one project file, newest first: who wrote each and when, how large it was,
// and the text of the one the user picks. While open it follows the file the inspector has
// selected, and reads its history again only when that selection changes: the window replaces
// it when the store holds another revision of the file, so a new revision appears at the top.
// A history holds every revision's whole text, far too much to read on every refresh.
FloatingDialog {
    id: history

    property var service: null
    // Who an agent's id names: the window's `agentRoles`, beside the backend.
    property var roles: null
    property string path: ""
    // The inspector's selected file row.
    property var file: ({})

    property string historyText: ""
    property int chosen: -1

    readonly property var labels: ({
        role: code => Panels.label(service, "roleLabel", code)
    })
    readonly property var revisions: Revisions.readable(historyText, id => Panels.call(roles, "roleOf", [id]) || "", labels)
    readonly property var shown: chosen >= 0 && chosen < revisions.length ? revisions[chosen] : null

    function reload() {
        const revision = shown ? shown.revision : NaN
        historyText = Panels.call(service, "fileHistory", [path]) || "[]"
        chosen = Revisions.indexOfRevision(revisions, revision)
    }

    // Opens on the file's newest revision.
    function show(filePath) {
        path = filePath
        chosen = -1
        reload()
        open()
    }

    // A file that went keeps its history in sight.
    onFileChanged: {
        if (!visible)
            return
        if (Panels.hasPath(file) && String(file.path) !== path) {
            path = String(file.path)
            chosen = -1
        }
        reload()
    }

    objectName: "versionHistory"
    title: "История версий"
    width: parent ? Math.min(760, parent.width - 80) : 760
    height: parent ? Math.min(640, parent.height - 80) : 640

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Note {
            objectName: "historyPath"
            Layout.fillWidth: true
            text: Panels.fileTitle(history.path)
            wrapMode: Text.NoWrap
            maximumLineCount: 1
            elide: Text.ElideMiddle
        }

        ListView {
            id: revisionList

            objectName: "revisionList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(5, Math.max(1, count)) * 40
            model: history.revisions
            spacing: 4
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: revisionList.contentHeight > revisionList.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            // Delegates reach the view's owner by id, which qmllint of this Qt cannot follow.
            // qmllint disable unqualified
            delegate: Rectangle {
                id: revisionRow

                required property var modelData
                required property int index

                width: ListView.view.width
                height: 36
                radius: 8
                color: index === history.chosen ? "#303030" : "#202020"

                LabelText {
                    objectName: "revisionLine"
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    verticalAlignment: Text.AlignVCenter
                    text: revisionRow.modelData.line
                    font.pixelSize: 12
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: history.chosen = revisionRow.index
                }
            }
            // qmllint enable unqualified
        }

        Note {
            objectName: "noRevisions"
            Layout.fillWidth: true
            visible: history.revisions.length === 0
            text: "У файла пока нет сохранённых версий."
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "#191919"
            radius: 8

            ScrollView {
                anchors.fill: parent
                anchors.margins: 2

                TextArea {
                    objectName: "revisionContent"
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    color: "#bcbcbc"
                    font.family: Theme.monoFamily
                    font.pixelSize: 11
                    text: history.shown ? history.shown.content : ""
                    background: null
                }
            }
        }

        Action {
            Layout.alignment: Qt.AlignRight
            text: "Закрыть"
            primary: true
            onClicked: history.close()
        }
    }
}
