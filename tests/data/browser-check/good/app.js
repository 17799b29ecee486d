const result = document.getElementById('result');
let total = 0;
document.getElementById('add').addEventListener('click', () => {
    total += 1;
    result.textContent = String(total);
});
console.log('calculator ready');
console.warn('a warning is not an error');
