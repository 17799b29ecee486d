import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Frame.js" as Frame
import "Settings.js" as Settings

// The settings panel's tab "Вид": computer access, the workspace's look, the side panels'
// widths and the saved layouts of the agent network.
SettingsPage {
    id: look

    property var service: null
    readonly property var prefs: service && service.preferences ? service.preferences : ({})
    property string chosenLayout: ""

    objectName: "lookPage"
    spacing: 16

    Toggle {
        objectName: "computerAccess"
        Layout.fillWidth: true
        text: "Полный доступ к локальным командам"
        checked: look.prefs.computer_access === true
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: "Агенты запускают программы без отдельного подтверждения. Действует со следующей задачи; права учётной записи и внешних сервисов сохраняются."
        onToggled: look.service.setPreference("computer_access", checked)
    }

    LabelText {
        Layout.fillWidth: true
        text: "Рабочее пространство"
        color: "#ffffff"
        font.pixelSize: 21
    }

    Toggle {
        objectName: "glassSwitch"
        text: "Прозрачные панели"
        checked: look.prefs.glass !== false
        onToggled: look.service.setPreference("glass", checked)
    }

    Toggle {
        objectName: "animationsSwitch"
        text: "Анимации"
        checked: look.prefs.animations !== false
        onToggled: look.service.setPreference("animations", checked)
    }

    Toggle {
        objectName: "teamLeftSwitch"
        text: "Команда слева"
        checked: look.prefs.team_left === true
        onToggled: look.service.setPreference("team_left", checked)
    }

    LabelText {
        Layout.fillWidth: true
        text: "Потяните границу боковой панели, чтобы изменить ширину. Окна можно перемещать за заголовок."
        color: "#aaaaaa"
    }

    SoftButton {
        objectName: "resetWidths"
        text: "Сбросить ширину панелей"
        onClicked: {
            look.service.setPreference("sidebar_width", Frame.sidebarDefault)
            look.service.setPreference("inspector_width", Frame.inspectorDefault)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Input {
            id: layoutName

            objectName: "layoutName"
            Layout.fillWidth: true
            placeholderText: "Название раскладки сети"
        }

        SoftButton {
            objectName: "saveLayout"
            text: "Сохранить"
            onClicked: look.service.saveNetwork(layoutName.text)
        }
    }

    Choice {
        readonly property var names: Settings.layoutNames(look.prefs)

        objectName: "layoutBox"
        Layout.fillWidth: true
        model: names
        currentIndex: names.indexOf(look.chosenLayout)
        displayText: currentIndex >= 0 ? currentText : "Сохранённые раскладки"
        enabled: names.length > 0
        onActivated: index => {
            look.chosenLayout = names[index]
            look.service.loadNetwork(names[index])
        }
    }
}
