import QtQml

// Stands in for the backend in the window's tests: the properties, signals and invokables the
// window reads and calls, with the backend's names. Every call is recorded in `calls` as
// [name, arguments...], so a test can check what the window asked for.
QtObject {
    id: fake

    property var state: ({})
    property var uiState: ({ phase: "IDLE", runs: [] })
    property var projects: []
    property var tasks: []
    property var events: []
    property var files: []
    property var memory: []
    property var checkpoints: []
    property string projectName: ""
    property string root: ""
    property string message: ""
    property var settings: ({ mock: true, base_url: "", model: "", parallel: 8 })
    property var chat: []
    property bool chatBusy: false
    property bool apiTesting: false
    property string apiStatus: ""
    property string streamNote: ""
    property var queue: []
    property bool queuePaused: false
    property var preferences: ({ computer_access: true, glass: true, animations: true })
    property var agentProfiles: []
    property var mcpServers: []
    property var attachments: []
    property bool importing: false
    property var models: []
    property bool modelsLoading: false
    property string modelCatalogOwner: "/"
    property bool hasApiKey: false
    property var backgroundFrame: []
    property string backgroundError: ""

    property var calls: []
    // Russian labels of phase, status and role codes; any other code is its own label.
    property var labels: ({ EXECUTION: "Выполняю задачу", PLANNING: "Планирую задачу" })
    // Texts of the project's files by path, stored runs by id, the stored revisions of files by
    // path, and the refusal the next guarded call leaves in `message` (empty: it succeeds).
    property var contents: ({})
    property var runs: ({})
    property var histories: ({})
    // How often a file's history has been read: each read is every revision's whole text.
    property int historyReads: 0
    property string refusal: ""

    signal backgroundChanged
    signal connectorsChanged
    signal streamChanged
    signal changed

    function record(entry) {
        calls = calls.concat([entry])
    }

    function callsOf(name) {
        return calls.filter(c => c[0] === name)
    }

    // A guarded call: `message` is emptied, then takes the refusal, if one is set.
    function guarded(entry) {
        record(entry)
        message = refusal
        return refusal === ""
    }

    function phaseLabel(code) {
        return labels[code] !== undefined ? labels[code] : code
    }

    function statusLabel(code) {
        return phaseLabel(code)
    }

    function roleLabel(code) {
        return phaseLabel(code)
    }

    // Like the backend, a stored preference replaces the whole object and notifies at once.
    function setPreference(key, value) {
        record(["setPreference", key, value])
        const next = Object.assign({}, preferences)
        next[key] = value
        preferences = next
    }

    function renderBackground(time, width, height) {
        record(["renderBackground", time, width, height])
    }

    // Read from bindings, so, like the backend's, it records nothing.
    function fileContent(path) {
        return contents[path] !== undefined ? contents[path] : ""
    }

    // As the backend gives it: the stored revisions of the path as indented JSON text.
    function fileHistory(path) {
        historyReads += 1
        return JSON.stringify(histories[path] !== undefined ? histories[path] : [], null, 4)
    }

    function runDetails(id) {
        return runs[id] !== undefined ? runs[id] : {}
    }

    function defaultFolder() {
        return "/home/user/Documents/TARQ Projects"
    }

    function createProject(name, folder) {
        if (guarded(["createProject", name, folder]))
            projectName = name.trim()
    }

    function selectProject(id) {
        guarded(["selectProject", id])
    }

    function newConversation() {
        guarded(["newConversation"])
    }

    function selectTask(id) {
        guarded(["selectTask", id])
    }

    function renameTask(task, title) {
        guarded(["renameTask", task, title])
    }

    function archiveTask(task) {
        guarded(["archiveTask", task])
    }

    function openWorkspace() {
        record(["openWorkspace"])
    }

    function openFile(path) {
        guarded(["openFile", path])
    }

    function pinAsset(path, usage) {
        guarded(["pinAsset", path, usage])
    }

    function connectAgents(from, to) {
        guarded(["connectAgents", from, to])
    }

    function pause() {
        record(["pause"])
    }

    function resume() {
        record(["resume"])
    }

    function stop() {
        record(["stop"])
    }

    // What sendMessage does after recording the text: by default it takes the message as a
    // guarded route does, leaving `message` empty; a test gives a refusal or another route.
    property var sendReply: null

    function sendMessage(text) {
        record(["sendMessage", text])
        if (sendReply)
            sendReply(text)
        else
            message = ""
    }

    function clarify(answer) {
        guarded(["clarify", answer])
    }

    function runPreview() {
        guarded(["runPreview"])
    }

    // The answered command leaves the pending list, as the backend's next refresh shows it.
    function approve(action, allow) {
        if (!guarded(["approve", action, allow]))
            return
        const next = Object.assign({}, uiState)
        next.pending = (uiState.pending || []).filter(entry => entry.id !== action)
        uiState = next
    }

    function resumeQueue() {
        if (guarded(["resumeQueue"]))
            queuePaused = false
    }

    function cancelQueued(key) {
        guarded(["cancelQueued", key])
    }

    function attachFiles(urls) {
        guarded(["attachFiles", urls])
    }

    function removeAttachment(id) {
        guarded(["removeAttachment", id])
    }
}
