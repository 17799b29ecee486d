import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Frame.js" as Frame
import "Settings.js" as Settings

// The workspace, agent, MCP, background and connection settings: a floating dialog that stays
// open beside the window. It keeps nothing but what is being edited: every control shows the
// backend's properties and every change goes at once to one backend call, so the panel follows
// changes made elsewhere. The window opens it on a section, on the form for a new agent, or on
// one agent's settings; it keeps its tab, agent and place between openings.
Dialog {
    id: panel

    property Item backdropItem: null
    property var service: null
    property string selectedAgent: "orchestrator"
    readonly property var profiles: service ? Settings.rows(service.agentProfiles) : []
    readonly property var agent: Settings.profileOf(profiles, selectedAgent)
    readonly property var parents: Settings.parentChoices(profiles)
    property bool adding: false
    property bool tasksExpanded: false
    property string loadedAgent: ""
    readonly property var taskOptions: Settings.taskOptions
    property int section: 0

    readonly property var prefs: service && service.preferences ? service.preferences : ({})
    readonly property bool routing: prefs.automatic_routing !== false
    readonly property bool custom: Settings.isCustom(agent)
    // The parent a new agent gets: the first built-in role until the user picks another.
    property string newParent: "orchestrator"
    property string chosenLayout: ""
    property int openings: 0

    function agentTasks() {
        return Settings.agentTasks(agent)
    }

    function beginAdd() {
        section = 1
        adding = true
        open()
        settle.scrollTo(newAgentHeading)
    }

    function selectAgent(key) {
        adding = false
        selectedAgent = key
        section = 1
        skillField.text = Settings.skillUrlOf(agent)
        open()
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

    objectName: "workspaceSettings"
    title: "Настройки"
    parent: Overlay.overlay
    // Centred and sized by the window until the user moves or resizes it: the header and the
    // grip assign these, which ends the bindings.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: parent ? Math.min(800, parent.width - 48) : 800
    height: parent ? Math.min(690, parent.height - 48) : 690
    modal: false
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape

    onAgentChanged: {
        if (selectedAgent !== loadedAgent)
            loadEditors()
    }
    Component.onCompleted: {
        if (agent.id !== undefined)
            loadEditors()
    }
    // The picture behind the panel is the window as it was when the panel opened.
    onAboutToShow: openings += 1

    // Scrolls the agent tab once the layout has settled after a change of what it shows: to an
    // item's top, or to the top of the page.
    Timer {
        id: settle

        property Item target: null

        function scrollTo(item) {
            target = item
            restart()
        }

        interval: 0
        onTriggered: agentsPage.scrollTo(target ? target.mapToItem(agentsPage.contentItem, 0, 0).y : 0)
    }

    component SettingsPage: Flickable {
        id: page

        default property alias content: column.data
        property alias spacing: column.spacing
        property bool alwaysShowScrollBar: false

        function scrollTo(y) {
            contentY = Frame.clamp(y, 0, Math.max(0, contentHeight - height))
        }

        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {
            id: bar

            policy: page.alwaysShowScrollBar || page.contentHeight > page.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            padding: 2

            contentItem: Rectangle {
                implicitWidth: 6
                radius: 3
                color: bar.pressed ? "#9a9a9a" : bar.hovered ? "#777777" : "#555555"
            }
        }

        ColumnLayout {
            id: column

            width: page.width - 18
        }
    }

    component Heading: LabelText {
        color: "#ffffff"
        font.pixelSize: 17
    }

    background: GlassBackground {
        backdrop: panel.backdropItem
        origin: panel.backdropItem && panel.parent ? panel.backdropItem.mapFromItem(panel.parent, panel.x, panel.y) : Qt.point(0, 0)
        frosted: panel.prefs.glass !== false
        openings: panel.openings
    }

    header: Item {
        implicitHeight: 62

        MouseArea {
            property point last

            objectName: "settingsHeader"
            anchors.fill: parent
            cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
            onPressed: mouse => last = mapToGlobal(mouse.x, mouse.y)
            onPositionChanged: mouse => {
                const now = mapToGlobal(mouse.x, mouse.y)
                panel.x += now.x - last.x
                panel.y += now.y - last.y
                last = now
            }
        }

        LabelText {
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            text: panel.title
            color: "#fafafa"
            font.pixelSize: 20
        }

        SoftButton {
            objectName: "settingsClose"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "×"
            onClicked: panel.close()
        }
    }

    footer: Item {
        implicitHeight: 18

        Rectangle {
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 6
            width: 14
            height: 14
            radius: 4
            color: "#777777"
            opacity: 0.5

            MouseArea {
                property point last

                objectName: "settingsGrip"
                anchors.fill: parent
                cursorShape: Qt.SizeFDiagCursor
                onPressed: mouse => last = mapToGlobal(mouse.x, mouse.y)
                onPositionChanged: mouse => {
                    const now = mapToGlobal(mouse.x, mouse.y)
                    panel.width = Frame.clamp(panel.width + now.x - last.x, 640, panel.parent.width)
                    panel.height = Frame.clamp(panel.height + now.y - last.y, 560, panel.parent.height)
                    last = now
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        TabBar {
            id: tabs

            objectName: "settingsTabs"
            Layout.fillWidth: true
            currentIndex: panel.section
            onCurrentIndexChanged: panel.section = currentIndex
            spacing: 4
            padding: 4

            background: Rectangle {
                radius: 13
                color: "#1c1c1c"
                border.color: "#3a3a3a"
            }

            Repeater {
                model: ["Вид", "Агенты и skills", "MCP", "Фон", "API"]

                TabButton {
                    id: tab

                    required property string modelData

                    text: modelData
                    hoverEnabled: true
                    padding: 9
                    font.pixelSize: 13

                    background: Rectangle {
                        radius: 10
                        color: tab.checked ? "#3a3a3a" : tab.hovered ? "#2a2a2a" : "transparent"
                        border.color: tab.checked ? "#5a5a5a" : "transparent"

                        Behavior on color {
                            ColorAnimation {
                                duration: 130
                            }
                        }
                    }

                    contentItem: Text {
                        text: tab.text
                        font: tab.font
                        color: tab.checked ? "#ffffff" : tab.hovered ? "#dddddd" : "#9a9a9a"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                }
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: panel.section

            // Вид
            SettingsPage {
                objectName: "lookPage"
                spacing: 16

                Toggle {
                    objectName: "computerAccess"
                    Layout.fillWidth: true
                    text: "Полный доступ к локальным командам"
                    checked: panel.prefs.computer_access === true
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: "Агенты запускают программы без отдельного подтверждения. Действует со следующей задачи; права учётной записи и внешних сервисов сохраняются."
                    onToggled: panel.service.setPreference("computer_access", checked)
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
                    checked: panel.prefs.glass !== false
                    onToggled: panel.service.setPreference("glass", checked)
                }

                Toggle {
                    objectName: "animationsSwitch"
                    text: "Анимации"
                    checked: panel.prefs.animations !== false
                    onToggled: panel.service.setPreference("animations", checked)
                }

                Toggle {
                    objectName: "teamLeftSwitch"
                    text: "Команда слева"
                    checked: panel.prefs.team_left === true
                    onToggled: panel.service.setPreference("team_left", checked)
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
                        panel.service.setPreference("sidebar_width", Frame.sidebarDefault)
                        panel.service.setPreference("inspector_width", Frame.inspectorDefault)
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
                        onClicked: panel.service.saveNetwork(layoutName.text)
                    }
                }

                Choice {
                    readonly property var names: Settings.layoutNames(panel.prefs)

                    objectName: "layoutBox"
                    Layout.fillWidth: true
                    model: names
                    currentIndex: names.indexOf(panel.chosenLayout)
                    displayText: currentIndex >= 0 ? currentText : "Сохранённые раскладки"
                    enabled: names.length > 0
                    onActivated: index => {
                        panel.chosenLayout = names[index]
                        panel.service.loadNetwork(names[index])
                    }
                }
            }

            // Агенты и skills
            SettingsPage {
                id: agentsPage

                objectName: "agentsPage"
                spacing: 12
                alwaysShowScrollBar: true

                RowLayout {
                    objectName: "agentRow"
                    Layout.fillWidth: true
                    visible: !panel.adding
                    spacing: 14

                    Choice {
                        objectName: "agentBox"
                        Layout.fillWidth: true
                        model: panel.profiles
                        textRole: "name"
                        valueRole: "id"
                        currentIndex: Settings.indexOfId(panel.profiles, panel.selectedAgent)
                        onActivated: index => {
                            panel.adding = false
                            panel.selectedAgent = panel.profiles[index].id
                        }
                    }

                    Toggle {
                        objectName: "agentEnabled"
                        text: "Включён"
                        checked: panel.agent.enabled !== false
                        ToolTip.visible: hovered
                        ToolTip.delay: 500
                        ToolTip.text: "Отключить роль со следующей задачи. Обязательные этапы выполняет главный."
                        onToggled: panel.service.setAgentEnabled(panel.selectedAgent, checked)
                    }
                }

                SoftButton {
                    objectName: "addModeButton"
                    text: panel.adding ? "К настройкам агента" : "+ Добавить агента"
                    onClicked: {
                        if (panel.adding)
                            panel.adding = false
                        else
                            panel.beginAdd()
                    }
                }

                ColumnLayout {
                    objectName: "agentSettings"
                    Layout.fillWidth: true
                    visible: !panel.adding
                    spacing: 12

                    Toggle {
                        objectName: "routingSwitch"
                        Layout.fillWidth: true
                        text: "Главный сам выбирает помощников"
                        checked: panel.routing
                        ToolTip.visible: hovered
                        ToolTip.delay: 500
                        ToolTip.text: "Включено: поручения по задаче. Выключено: настроенная цепочка перед этапами."
                        onToggled: panel.service.setPreference("automatic_routing", checked)
                    }

                    LabelText {
                        objectName: "agentKindNote"
                        Layout.fillWidth: true
                        text: panel.custom ? "Свой агент" : "Встроенная роль · шаблон сохраняется"
                        color: "#a8a8a8"
                    }

                    SoftButton {
                        objectName: "tasksButton"
                        visible: panel.custom
                        text: Settings.tasksButtonText(panel.agent, panel.tasksExpanded)
                        onClicked: panel.tasksExpanded = !panel.tasksExpanded
                    }

                    GridLayout {
                        objectName: "taskGrid"
                        Layout.fillWidth: true
                        visible: panel.custom && panel.tasksExpanded
                        columns: 3
                        columnSpacing: 10
                        rowSpacing: 2

                        Repeater {
                            model: panel.taskOptions

                            CheckOption {
                                required property var modelData

                                objectName: "task_" + modelData.id
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                text: modelData.label
                                checked: panel.agentTasks().indexOf(modelData.id) >= 0 // qmllint disable unqualified
                                onClicked: panel.service.setAgentTasks(panel.selectedAgent, Settings.toggledTasks(panel.agentTasks(), modelData.id, checked)) // qmllint disable unqualified
                            }
                        }
                    }

                    LabelText {
                        Layout.fillWidth: true
                        visible: Settings.mediaAnalysisOf(panel.agent) !== ""
                        text: "Главный подключает анализатора, когда это нужно запросу"
                        color: "#aaaaaa"
                    }

                    ApiSettings {
                        objectName: "agentApi"
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        service: panel.service
                        targetAgent: panel.selectedAgent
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
                            onClicked: panel.service.setAgentSkill(panel.selectedAgent, skillField.text)
                        }

                        SoftButton {
                            objectName: "removeSkill"
                            text: "Удалить skill"
                            enabled: Settings.skillUrlOf(panel.agent) !== ""
                            onClicked: panel.service.setAgentSkill(panel.selectedAgent, "")
                        }
                    }

                    LabelText {
                        objectName: "skillNote"
                        Layout.fillWidth: true
                        text: Settings.textOf(panel.agent.status) !== "" ? panel.agent.status : "Ссылка на публичный Markdown-файл. Изменения действуют со следующей задачи."
                        color: "#aaaaaa"
                    }

                    RowLayout {
                        objectName: "chainRow"
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        visible: panel.custom && !panel.routing
                        spacing: 10

                        LabelText {
                            text: "Передать результат"
                        }

                        Choice {
                            objectName: "chainParentBox"
                            Layout.fillWidth: true
                            model: panel.parents
                            textRole: "name"
                            valueRole: "id"
                            currentIndex: Settings.indexOfId(panel.parents, Settings.textOf(panel.agent.parent))
                            onActivated: index => panel.service.linkAgent(panel.selectedAgent, panel.parents[index].id)
                        }

                        SoftButton {
                            objectName: "chainDelete"
                            text: "Удалить агента"
                            onClicked: panel.removeSelected()
                        }
                    }

                    SoftButton {
                        objectName: "loneDelete"
                        visible: panel.custom && panel.routing
                        text: "Удалить агента"
                        onClicked: panel.removeSelected()
                    }

                    ColumnLayout {
                        objectName: "customEditors"
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        visible: panel.custom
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
                            visible: !panel.routing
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
                            onClicked: panel.service.configureAgent(panel.selectedAgent, rulesEditor.text, priorityPicker.value, Settings.kindCodes[kindBox.currentIndex])
                        }

                        LabelText {
                            Layout.topMargin: 6
                            visible: !panel.routing
                            text: "Ждать результаты от"
                            color: "#aaaaaa"
                        }

                        Flow {
                            objectName: "waitFor"
                            Layout.fillWidth: true
                            visible: !panel.routing
                            spacing: 12

                            Repeater {
                                model: Settings.otherCustomAgents(panel.profiles, panel.selectedAgent)

                                CheckOption {
                                    required property var modelData

                                    objectName: "after_" + modelData.id
                                    text: Settings.textOf(modelData.name)
                                    checked: Settings.rows(panel.agent.after).indexOf(modelData.id) >= 0 // qmllint disable unqualified
                                    onClicked: {
                                        if (checked)
                                            panel.service.connectAgents(modelData.id, panel.selectedAgent) // qmllint disable unqualified
                                        else
                                            panel.service.unlinkAgents(modelData.id, panel.selectedAgent) // qmllint disable unqualified
                                    }
                                }
                            }
                        }

                        LabelText {
                            Layout.fillWidth: true
                            visible: !panel.routing
                            text: "Проверяющий возвращает замечания предыдущим агентам. Разработчик ждёт принятого результата."
                            color: "#999999"
                            font.pixelSize: 12
                        }
                    }
                }

                ColumnLayout {
                    objectName: "newAgentForm"
                    Layout.fillWidth: true
                    visible: panel.adding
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
                            visible: !panel.routing
                            model: panel.parents
                            textRole: "name"
                            valueRole: "id"
                            currentIndex: panel.parents.findIndex(row => row.id === panel.newParent)
                            onActivated: index => panel.newParent = panel.parents[index].id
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
                        onClicked: panel.addAgent()
                    }

                    SoftButton {
                        objectName: "templateButton"
                        visible: !panel.routing
                        text: "Шаблон: дизайн → команда → проверка → код"
                        onClicked: panel.service.addWorkflowTemplate()
                    }
                }

                Item {
                    Layout.preferredHeight: 16
                }
            }

            // MCP
            ColumnLayout {
                objectName: "mcpPage"
                spacing: 12

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    LabelText {
                        Layout.fillWidth: true
                        text: "Подключения к программам"
                        color: "#ffffff"
                        font.pixelSize: 18
                    }

                    SoftButton {
                        objectName: "discoverMcp"
                        text: "Найти серверы"
                        onClicked: Settings.call(panel.service, "discoverMcp", [])
                    }
                }

                LabelText {
                    Layout.fillWidth: true
                    text: "Roblox Studio: Assistant → Manage MCP Servers → Enable Studio as MCP server."
                    color: "#aaaaaa"
                }

                ListView {
                    objectName: "mcpList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    spacing: 10
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: panel.service ? Settings.rows(panel.service.mcpServers) : []

                    delegate: Rectangle {
                        id: card

                        required property var modelData

                        width: ListView.view.width
                        height: 104
                        radius: 12
                        color: "#303030"

                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 6

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 10

                                LabelText {
                                    Layout.fillWidth: true
                                    text: Settings.textOf(card.modelData.name)
                                    color: "#ffffff"
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }

                                SoftButton {
                                    objectName: "mcpToggle"
                                    text: Settings.serverConnected(card.modelData) ? "Отключить" : "Подключить"
                                    enabled: !Settings.serverConnecting(card.modelData)
                                    onClicked: Settings.call(panel.service, Settings.serverConnected(card.modelData) ? "disconnectMcp" : "connectMcp", [card.modelData.id]) // qmllint disable unqualified
                                }
                            }

                            LabelText {
                                objectName: "mcpNote"
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                text: Settings.serverNote(card.modelData)
                                color: "#bbbbbb"
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }

            // Фон
            ColumnLayout {
                objectName: "backgroundPage"
                spacing: 12

                readonly property string storedCode: Settings.textOf(panel.prefs.background_js)

                // Follows the stored code, not every change of the preferences, so that a change
                // of another setting keeps an edit that is not applied yet.
                onStoredCodeChanged: codeEditor.text = storedCode
                Component.onCompleted: codeEditor.text = storedCode

                LabelText {
                    Layout.fillWidth: true
                    text: "Свой живой фон"
                    color: "#ffffff"
                    font.pixelSize: 20
                }

                LabelText {
                    Layout.fillWidth: true
                    text: "Верните массив фигур circle, line или rect. t — время, w и h — размер. Код выполняется отдельно от интерфейса."
                    color: "#aaaaaa"
                }

                Editor {
                    id: codeEditor

                    objectName: "codeEditor"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    fontFamily: Theme.monoFamily
                    placeholderText: "return [{type:'circle', x:w/2, y:h/2, r:80, color:'#303030'}];"
                }

                LabelText {
                    objectName: "backgroundError"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: panel.service ? Settings.textOf(panel.service.backgroundError) : ""
                    color: "#ffb7a9"
                }

                RowLayout {
                    spacing: 8

                    SoftButton {
                        objectName: "applyBackground"
                        text: "Применить"
                        onClicked: panel.service.setPreference("background_js", codeEditor.text)
                    }

                    SoftButton {
                        objectName: "exampleBackground"
                        text: "Пример"
                        onClicked: codeEditor.text = "return Array.from({length:12},(_,i)=>({type:'circle',x:w*(i+1)/13,y:h/2+Math.sin(t*.5+i)*h*.22,r:25+i*3,color:'#353535'}));"
                    }

                    SoftButton {
                        objectName: "resetBackground"
                        text: "Сбросить"
                        onClicked: {
                            codeEditor.text = ""
                            panel.service.setPreference("background_js", "")
                        }
                    }
                }
            }

            // API
            SettingsPage {
                objectName: "apiPage"
                spacing: 14

                MainApi {
                    Layout.fillWidth: true
                    service: panel.service
                }

                LabelText {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    text: "Инструменты медиа"
                    color: "#ffffff"
                    font.pixelSize: 16
                }

                PathField {
                    objectName: "ffmpegPath"
                    service: panel.service
                    key: "ffmpeg_path"
                    placeholderText: "Путь к FFmpeg — если пусто, берётся из системы"
                }

                PathField {
                    objectName: "blenderPath"
                    service: panel.service
                    key: "blender_path"
                    placeholderText: "Путь к blender — для сложных 3D-задач"
                }
            }
        }

        LabelText {
            objectName: "settingsMessage"
            Layout.fillWidth: true
            visible: text !== ""
            text: panel.service ? Settings.textOf(panel.service.message) : ""
            color: "#ffb7a9"
            font.pixelSize: 12
        }
    }

    // A program's path, stored when editing finishes. It follows the stored value only, so a
    // change of another setting keeps an unfinished edit.
    component PathField: Input {
        required property var service
        required property string key
        readonly property string stored: Settings.textOf(service && service.preferences ? service.preferences[key] : "")

        Layout.fillWidth: true
        text: stored
        onEditingFinished: {
            if (text !== stored)
                service.setPreference(key, text)
        }
    }
}
