import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq
import "Permission.js" as Permission

// The commands that wait for the user's permission, each as what it is: the step of the plan,
// the program, its arguments, the folder it runs in and how far an allowance reaches. One
// decision closes the dialog, also while further commands wait: their card stays.
FloatingDialog {
    id: dialog

    // Entries {id, node} of the viewed task's pending commands, in order.
    property var pending: []
    // The project folder, where every command runs.
    property string folder: ""

    signal decided(string id, bool allow)

    function decide(id, allow) {
        decided(id, allow)
        close()
    }

    objectName: "permissions"
    title: "Разрешить команду?"
    width: 650
    height: 430

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        ScrollView {
            id: scroll

            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            Column {
                width: scroll.availableWidth
                spacing: 18

                // This Qt's qmllint cannot see the file's ids from inside a delegate (that needs a
                // pragma of a later Qt); they resolve at run time.
                // qmllint disable unqualified
                Repeater {
                    model: dialog.pending

                    Column {
                        id: entry

                        required property var modelData

                        width: parent.width
                        spacing: 10

                        LabelText {
                            objectName: "permissionStep"
                            width: parent.width
                            font.weight: Font.DemiBold
                            text: Permission.stepTitle(entry.modelData.node)
                        }

                        GridLayout {
                            objectName: "permissionCommand"
                            width: parent.width
                            columns: 2
                            columnSpacing: 12
                            rowSpacing: 6

                            Note {
                                Layout.alignment: Qt.AlignTop
                                text: "Программа"
                            }

                            LabelText {
                                objectName: "permissionProgram"
                                Layout.fillWidth: true
                                font.family: Theme.monoFamily
                                font.pixelSize: 12
                                wrapMode: Text.WrapAnywhere
                                text: Permission.program(entry.modelData.node)
                            }

                            Note {
                                Layout.alignment: Qt.AlignTop
                                text: "Аргументы"
                            }

                            // Each argument beside its number, as the engine counts them: a line
                            // break in an argument, or a long one that runs on, never passes for
                            // an argument of its own.
                            Column {
                                id: argumentList

                                readonly property var texts: Permission.argumentTexts(entry.modelData.node)

                                objectName: "permissionArguments"
                                Layout.fillWidth: true
                                spacing: 4

                                // The numbers' column is as wide as the highest number.
                                TextMetrics {
                                    id: highestNumber

                                    font.pixelSize: 12
                                    text: String(argumentList.texts.length)
                                }

                                LabelText {
                                    objectName: "permissionNoArguments"
                                    visible: argumentList.texts.length === 0
                                    font.pixelSize: 12
                                    text: "нет"
                                }

                                Repeater {
                                    model: argumentList.texts

                                    Row {
                                        id: argumentRow

                                        required property string modelData
                                        required property int index

                                        width: argumentList.width
                                        spacing: 8

                                        Note {
                                            id: argumentNumber

                                            objectName: "permissionArgumentNumber"
                                            width: Math.ceil(highestNumber.advanceWidth)
                                            horizontalAlignment: Text.AlignRight
                                            text: String(argumentRow.index + 1)
                                        }

                                        LabelText {
                                            objectName: "permissionArgument"
                                            width: argumentRow.width - argumentNumber.width - argumentRow.spacing
                                            font.family: Theme.monoFamily
                                            font.pixelSize: 12
                                            wrapMode: Text.WrapAnywhere
                                            text: argumentRow.modelData
                                        }
                                    }
                                }
                            }

                            Note {
                                Layout.alignment: Qt.AlignTop
                                text: "Папка"
                            }

                            LabelText {
                                objectName: "permissionFolder"
                                Layout.fillWidth: true
                                font.family: Theme.monoFamily
                                font.pixelSize: 12
                                wrapMode: Text.WrapAnywhere
                                text: Permission.folder(dialog.folder)
                            }

                            Note {
                                Layout.alignment: Qt.AlignTop
                                text: "Разрешение"
                            }

                            LabelText {
                                objectName: "permissionScope"
                                Layout.fillWidth: true
                                font.pixelSize: 12
                                text: Permission.grantScope
                            }
                        }

                        Row {
                            spacing: 8

                            Action {
                                objectName: "denyCommand"
                                text: "Запретить"
                                onClicked: dialog.decide(String(entry.modelData.id), false)
                            }

                            Action {
                                objectName: "allowCommand"
                                primary: true
                                text: "Разрешить"
                                onClicked: dialog.decide(String(entry.modelData.id), true)
                            }
                        }
                    }
                }
                // qmllint enable unqualified
            }
        }

        Action {
            Layout.alignment: Qt.AlignRight
            text: "Закрыть"
            onClicked: dialog.close()
        }
    }
}
