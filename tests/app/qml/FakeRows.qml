import QtQml.Models

// Stands in for one of the backend's list models: the rows as maps under the one role "row",
// brought up to a new list in place (changed rows set, new ones appended, extra ones removed),
// so a view keeps its delegates and its place as it does over the real models. `rows`, `find`
// and `reload` are the real model's; a fake's rows are always current, so `reload` does nothing.
ListModel {
    id: model

    // The JSON text of each row as last set, to tell a changed row from an unchanged one.
    property var fed: []

    function setRows(next) {
        const list = next || []
        const texts = list.map(row => JSON.stringify(row))
        const kept = Math.min(count, list.length)
        for (let i = 0; i < kept; ++i) {
            if (texts[i] !== fed[i])
                set(i, { row: list[i] })
        }
        if (count > list.length)
            remove(list.length, count - list.length)
        const added = []
        for (let j = kept; j < list.length; ++j)
            added.push({ row: list[j] })
        if (added.length > 0)
            append(added)
        fed = texts
    }

    function rows() {
        const all = []
        for (let i = 0; i < count; ++i)
            all.push(get(i).row)
        return all
    }

    function find(key, value) {
        for (let i = 0; i < count; ++i) {
            if (get(i).row[key] === value)
                return get(i).row
        }
        return undefined
    }

    function reload() {
    }

    dynamicRoles: true
}
