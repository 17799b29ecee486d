.pragma library

// What the permission dialog tells of one command that waits for the user: the step of the
// plan it belongs to, the program, its arguments, the folder it runs in, and how far an
// allowance reaches. The engine grants exactly this command, once, in this task.

var grantScope = "Один запуск именно этой команды в текущей задаче. Любое изменение команды потребует нового разрешения."

function inputOf(node) {
    return node && node.input && typeof node.input === "object" ? node.input : {}
}

function stepTitle(node) {
    return node && typeof node.title === "string" && node.title.length > 0 ? node.title : "Шаг без названия"
}

function program(node) {
    var value = inputOf(node).program
    return typeof value === "string" && value.length > 0 ? value : "не указана"
}

// The arguments as texts, in order; a value that is no text is shown as the JSON it is.
function argumentTexts(node) {
    var list = inputOf(node).arguments
    if (!Array.isArray(list))
        return []
    return list.map(function (argument) {
        return typeof argument === "string" ? argument : JSON.stringify(argument)
    })
}

function folder(root) {
    return typeof root === "string" && root.length > 0 ? root : "папка проекта"
}
