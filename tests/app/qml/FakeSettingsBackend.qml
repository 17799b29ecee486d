import QtQml

// The fake backend with the members the settings and connection panels call: the roster, the
// skills, the model list and connections, and MCP. Calls are recorded like the window's; a test
// sets what a call answers (`nextAgentId`, the base's `refusal`) and changes the properties
// itself.
FakeBackend {
    // What addAgent returns when it is not refused; a refusal returns the empty text.
    property string nextAgentId: "custom_new"

    function addAgent(name, parent, skillUrl, priority, rules) {
        return guarded(["addAgent", name, parent, skillUrl, priority, rules]) ? nextAgentId : ""
    }

    function setAgentEnabled(id, enabled) {
        record(["setAgentEnabled", id, enabled])
    }

    function setAgentTasks(agent, tasks) {
        record(["setAgentTasks", agent, tasks])
    }

    function setAgentSkill(id, url) {
        record(["setAgentSkill", id, url])
    }

    function configureAgent(id, rules, priority, kind) {
        record(["configureAgent", id, rules, priority, kind])
    }

    function unlinkAgents(from, to) {
        record(["unlinkAgents", from, to])
    }

    function addWorkflowTemplate() {
        record(["addWorkflowTemplate"])
    }

    function linkAgent(id, parent) {
        record(["linkAgent", id, parent])
    }

    function removeAgent(id) {
        record(["removeAgent", id])
    }

    function saveNetwork(name) {
        record(["saveNetwork", name])
    }

    function loadNetwork(name) {
        record(["loadNetwork", name])
    }

    function discoverMcp() {
        record(["discoverMcp"])
    }

    function connectMcp(id) {
        record(["connectMcp", id])
    }

    function disconnectMcp(id) {
        record(["disconnectMcp", id])
    }

    function loadModels(provider, key, agent) {
        record(["loadModels", provider, key, agent])
    }

    function connectProvider(provider, model, key) {
        record(["connectProvider", provider, model, key])
    }

    function forgetProvider(provider) {
        record(["forgetProvider", provider])
    }

    function setAgentApi(agent, provider, model, key) {
        record(["setAgentApi", agent, provider, model, key])
    }
}
