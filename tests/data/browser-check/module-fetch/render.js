export function renderItems(list, items) {
    for (const item of items) {
        const entry = document.createElement('li');
        entry.textContent = item.name;
        list.append(entry);
    }
}
