import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Settings.js" as Settings

// The settings panel's tab "Агенты и skills": one agent's switch, tasks, endpoint, skill, chain,
// priority and rules, or the form for a new agent. It keeps the agent being edited and the
// editors' unsaved texts; every change goes at once to one backend call. The panel opens it on
// an agent or on the form through its functions and the properties it aliases.
SettingsPage {
    id: agents

    property var service: null
    property string selectedAgent: "orchestrator"
    readonly property var profiles: service ? Settings.rows(service.agentProfiles) : []
    readonly property var agent: Settings.profileOf(profiles, selectedAgent)
    readonly property var parents: Settings.parentChoices(profiles)
    property bool adding: false
    property bool tasksExpanded: false
    property string loadedAgent: ""
    readonly property var taskOptions: Settings.taskOptions

    readonly property var prefs: service && service.preferences ? service.preferences : ({})
    readonly property bool routing: prefs.automatic_routing !== false
    readonly property bool custom: Settings.isCustom(agent)
    // The parent a new agent gets: the first built-in role until the user picks another.
    property string newParent: "orchestrator"

    // The user asked for the form for a new agent; the panel opens it.
    signal addRequested

    function agentTasks() {
        return Settings.agentTasks(agent)
    }

    function showSkillOf(row) {
        skillField.text = Settings.skillUrlOf(row)
    }

    function scrollToNewAgent() {
        settle.scrollTo(newAgentHeading)
    }

    // The name is the form's first field and the one thing it needs.
    function focusNewName() {
        newName.forceActiveFocus()
    }

    // A change of the agent's stored row after a save keeps what the user typed; only another
    // agent reloads the editors.
    function loadEditors() {
        loadedAgent = selectedAgent
        skillField.text = Settings.skillUrlOf(agent)
        rulesEditor.text = Settings.textOf(agent.rules)
        priorityPicker.value = Settings.priorityOf(agent)
        kindBox.currentIndex = Settings.kindIndex(agent)
    }

    function addAgent() {
        const id = service.addAgent(newName.text, newParent, newSkill.text, newPriority.value, newRules.text)
        // A refused agent keeps the form as typed; the reason is in the message line.
        if (id === "")
            return
        const task = Settings.newAgentTasks[newTask.currentIndex].id
        if (task !== "")
            service.setAgentTasks(id, [task])
        selectedAgent = id
        adding = false
        newName.clear()
        newSkill.clear()
        newRules.text = ""
        settle.scrollTo(null)
    }

    function removeSelected() {
        service.removeAgent(selectedAgent)
        selectedAgent = "orchestrator"
    }

    objectName: "agentsPage"
    spacing: 12
    alwaysShowScrollBar: true

    onAgentChanged: {
        if (selectedAgent !== loadedAgent)
            loadEditors()
    }
    Component.onCompleted: {
        if (agent.id !== undefined)
            loadEditors()
    }

    // Scrolls the tab once the layout has settled after a change of what it shows: to an
    // item's top, or to the top of the page.
    Timer {
        id: settle

        property Item target: null

        function scrollTo(item) {
            target = item
            restart()
        }

        interval: 0
        onTriggered: agents.scrollTo(target ? target.mapToItem(agents.contentItem, 0, 0).y : 0)
    }

    component Heading: LabelText {
        color: "#ffffff"
        font.pixelSize: 17
    }

    RowLayout {
        objectName: "agentRow"
        Layout.fillWidth: true
        visible: !agents.adding
        spacing: 14

        Choice {
            objectName: "agentBox"
            Layout.fillWidth: true
            model: agents.profiles
            textRole: "name"
            valueRole: "id"
            currentIndex: Settings.indexOfId(agents.profiles, agents.selectedAgent)
            onActivated: index => {
                agents.adding = false
                agents.selectedAgent = agents.profiles[index].id
            }
        }

        Toggle {
            objectName: "agentEnabled"
            text: "Включён"
            checked: agents.agent.enabled !== false
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: "Отключить роль со следующей задачи. Обязательные этапы выполняет главный."
            onToggled: agents.service.setAgentEnabled(agents.selectedAgent, checked)
        }
    }

    SoftButton {
        objectName: "addModeButton"
        text: agents.adding ? "К настройкам агента" : "+ Добавить агента"
        onClicked: {
            if (agents.adding)
                agents.adding = false
            else
                agents.addRequested()
        }
    }

    ColumnLayout {
        objectName: "agentSettings"
        Layout.fillWidth: true
        visible: !agents.adding
        spacing: 12

        Toggle {
            objectName: "routingSwitch"
            Layout.fillWidth: true
            text: "Главный сам выбирает помощников"
            checked: agents.routing
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: "Включено: поручения по задаче. Выключено: настроенная цепочка перед этапами."
            onToggled: agents.service.setPreference("automatic_routing", checked)
        }

        LabelText {
            objectName: "agentKindNote"
            Layout.fillWidth: true
            text: agents.custom ? "Свой агент" : "Встроенная роль · шаблон сохраняется"
            color: "#a8a8a8"
        }

        SoftButton {
            objectName: "tasksButton"
            visible: agents.custom
            text: Settings.tasksButtonText(agents.agent, agents.tasksExpanded)
            onClicked: agents.tasksExpanded = !agents.tasksExpanded
        }

        GridLayout {
            objectName: "taskGrid"
            Layout.fillWidth: true
            visible: agents.custom && agents.tasksExpanded
            columns: 3
            columnSpacing: 10
            rowSpacing: 2

            Repeater {
                model: agents.taskOptions

                CheckOption {
                    required property var modelData

                    objectName: "task_" + modelData.id
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: modelData.label
                    checked: agents.agentTasks().indexOf(modelData.id) >= 0 // qmllint disable unqualified
                    onClicked: agents.service.setAgentTasks(agents.selectedAgent, Settings.toggledTasks(agents.agentTasks(), modelData.id, checked)) // qmllint disable unqualified
                }
            }
        }

        LabelText {
            Layout.fillWidth: true
            visible: Settings.mediaAnalysisOf(agents.agent) !== ""
            text: "Главный подключает анализатора, когда это нужно запросу"
            color: "#aaaaaa"
        }

        ApiSettings {
            objectName: "agentApi"
            Layout.fillWidth: true
            Layout.topMargin: 6
            service: agents.service
            targetAgent: agents.selectedAgent
        }

        Heading {
            Layout.fillWidth: true
            Layout.topMargin: 10
            text: "Skill из GitHub"
        }

        Input {
            id: skillField

            objectName: "skillField"
            Layout.fillWidth: true
            placeholderText: "https://github.com/…/blob/main/SKILL.md"
        }

        RowLayout {
            spacing: 8

            SoftButton {
                objectName: "loadSkill"
                text: "Загрузить / обновить"
                onClicked: agents.service.setAgentSkill(agents.selectedAgent, skillField.text)
            }

            SoftButton {
                objectName: "removeSkill"
                text: "Удалить skill"
                enabled: Settings.skillUrlOf(agents.agent) !== ""
                onClicked: agents.service.setAgentSkill(agents.selectedAgent, "")
            }
        }

        LabelText {
            objectName: "skillNote"
            Layout.fillWidth: true
            text: Settings.textOf(agents.agent.status) !== "" ? agents.agent.status : "Ссылка на публичный Markdown-файл. Изменения действуют со следующей задачи."
            color: "#aaaaaa"
        }

        RowLayout {
            objectName: "chainRow"
            Layout.fillWidth: true
            Layout.topMargin: 6
            visible: agents.custom && !agents.routing
            spacing: 10

            LabelText {
                text: "Передать результат"
            }

            Choice {
                objectName: "chainParentBox"
                Layout.fillWidth: true
                model: agents.parents
                textRole: "name"
                valueRole: "id"
                currentIndex: Settings.indexOfId(agents.parents, Settings.textOf(agents.agent.parent))
                onActivated: index => agents.service.linkAgent(agents.selectedAgent, agents.parents[index].id)
            }

            SoftButton {
                objectName: "chainDelete"
                text: "Удалить агента"
                onClicked: agents.removeSelected()
            }
        }

        SoftButton {
            objectName: "loneDelete"
            visible: agents.custom && agents.routing
            text: "Удалить агента"
            onClicked: agents.removeSelected()
        }

        ColumnLayout {
            objectName: "customEditors"
            Layout.fillWidth: true
            Layout.topMargin: 6
            visible: agents.custom
            spacing: 8

            RowLayout {
                spacing: 12

                LabelText {
                    text: "Приоритет"
                }

                PriorityPicker {
                    id: priorityPicker

                    objectName: "priorityPicker"
                }
            }

            Choice {
                id: kindBox

                objectName: "kindBox"
                Layout.fillWidth: true
                visible: !agents.routing
                model: Settings.kindLabels
            }

            LabelText {
                text: "Правила и задание агента"
                color: "#cccccc"
            }

            Editor {
                id: rulesEditor

                objectName: "rulesEditor"
                Layout.fillWidth: true
                Layout.preferredHeight: 105
                placeholderText: "Что получить от предыдущих агентов, что сделать и что передать дальше…"
            }

            SoftButton {
                objectName: "saveAgent"
                text: "Сохранить правила и приоритет"
                onClicked: agents.service.configureAgent(agents.selectedAgent, rulesEditor.text, priorityPicker.value, Settings.kindCodes[kindBox.currentIndex])
            }

            LabelText {
                Layout.topMargin: 6
                visible: !agents.routing
                text: "Ждать результаты от"
                color: "#aaaaaa"
            }

            Flow {
                objectName: "waitFor"
                Layout.fillWidth: true
                visible: !agents.routing
                spacing: 12

                Repeater {
                    model: Settings.otherCustomAgents(agents.profiles, agents.selectedAgent)

                    CheckOption {
                        required property var modelData

                        objectName: "after_" + modelData.id
                        text: Settings.textOf(modelData.name)
                        checked: Settings.rows(agents.agent.after).indexOf(modelData.id) >= 0 // qmllint disable unqualified
                        onClicked: {
                            if (checked)
                                agents.service.connectAgents(modelData.id, agents.selectedAgent) // qmllint disable unqualified
                            else
                                agents.service.unlinkAgents(modelData.id, agents.selectedAgent) // qmllint disable unqualified
                        }
                    }
                }
            }

            LabelText {
                Layout.fillWidth: true
                visible: !agents.routing
                text: "Проверяющий возвращает замечания предыдущим агентам. Разработчик ждёт принятого результата."
                color: "#999999"
                font.pixelSize: 12
            }
        }
    }

    ColumnLayout {
        objectName: "newAgentForm"
        Layout.fillWidth: true
        visible: agents.adding
        spacing: 12

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: "#454545"
        }

        Heading {
            id: newAgentHeading

            objectName: "newAgentHeading"
            Layout.fillWidth: true
            text: "Новый агент"
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Input {
                id: newName

                objectName: "newName"
                Layout.fillWidth: true
                maximumLength: 60
                placeholderText: "Имя, например: интерфейс"
            }

            Choice {
                objectName: "newParentBox"
                Layout.preferredWidth: 210
                visible: !agents.routing
                model: agents.parents
                textRole: "name"
                valueRole: "id"
                currentIndex: agents.parents.findIndex(row => row.id === agents.newParent)
                onActivated: index => agents.newParent = agents.parents[index].id
            }
        }

        Choice {
            id: newTask

            objectName: "newTaskBox"
            Layout.fillWidth: true
            model: Settings.newAgentTasks
            textRole: "label"
            valueRole: "id"
        }

        LabelText {
            Layout.fillWidth: true
            text: "Опишите работу помощника. Главный будет обращаться к нему по необходимости."
            color: "#aaaaaa"
        }

        Input {
            id: newSkill

            objectName: "newSkill"
            Layout.fillWidth: true
            placeholderText: "Ссылка на SKILL.md — необязательно"
        }

        RowLayout {
            spacing: 12

            LabelText {
                text: "Приоритет"
            }

            PriorityPicker {
                id: newPriority

                objectName: "newPriority"
            }
        }

        Editor {
            id: newRules

            objectName: "newRules"
            Layout.fillWidth: true
            Layout.preferredHeight: 85
            placeholderText: "Правила: что получить, что сделать, что передать дальше"
        }

        SoftButton {
            objectName: "addAgentButton"
            text: "Добавить в сеть"
            enabled: newName.text.trim() !== ""
            onClicked: agents.addAgent()
        }

        SoftButton {
            objectName: "templateButton"
            visible: !agents.routing
            text: "Шаблон: дизайн → команда → проверка → код"
            onClicked: agents.service.addWorkflowTemplate()
        }
    }

    Item {
        Layout.preferredHeight: 16
    }
}
