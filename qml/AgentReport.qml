import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq
import "EventText.js" as EventText
import "Panels.js" as Panels
import "Report.js" as Report

// What one agent received and produced in the viewed task, opened from the team page and by the
// window's page hook for `run`. Its technical data go to the window's details dialog.
FloatingDialog {
    id: report

    property var service: null
    property var run: ({})

    readonly property var labels: ({
        status: code => Panels.label(service, "statusLabel", code),
        role: code => Panels.label(service, "roleLabel", code)
    })
    readonly property var profiles: Panels.list(service ? service.agentProfiles : [])
    readonly property bool hasId: !!run && !!run.id
    // The stored record with the whole output, once the agent has run in the task.
    readonly property var full: hasId ? (Panels.call(service, "runDetails", [run.id]) || ({})) : run

    signal detailsRequested(string text)

    objectName: "agentDetails"
    title: Report.title(run, profiles, labels)
    width: parent ? Math.min(620, parent.width - 80) : 620
    height: parent ? Math.min(600, parent.height - 80) : 600

    ColumnLayout {
        anchors.fill: parent
        spacing: 14

        LabelText {
            objectName: "reportStatus"
            Layout.fillWidth: true
            text: report.labels.status(report.run && report.run.status ? report.run.status : "")
            font.pixelSize: 18
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true

            TextArea {
                objectName: "reportText"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                color: "#dddddd"
                background: null
                text: Report.agentReport(report.run, report.full, report.profiles, report.labels)
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Action {
                objectName: "technicalData"
                text: "Технические данные"
                enabled: report.hasId
                onClicked: {
                    const text = EventText.pretty(Panels.call(report.service, "runDetails", [report.run.id]) || ({}))
                    report.close()
                    report.detailsRequested(text)
                }
            }

            Action {
                text: "Закрыть"
                primary: true
                onClicked: report.close()
            }
        }
    }
}
