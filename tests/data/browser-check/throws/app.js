function startGame(level) {
    if (!level.map) {
        throw new TypeError('Level map is missing for level ' + level.id);
    }
}
startGame({ id: 7 });
