.pragma library

// Calls into the backend from the panels. A member the running backend does not offer is
// skipped instead of throwing, so every panel keeps working against a backend that has not
// grown all of its members yet; callers read what they need to know from its properties.

function has(service, name) {
    return !!service && typeof service[name] === "function"
}

function call(service, name, args) {
    if (!has(service, name))
        return undefined
    return service[name].apply(service, args || [])
}

// A label from the backend, or the code itself while it has no labels.
function label(service, name, code) {
    return has(service, name) ? service[name](code) : String(code)
}
