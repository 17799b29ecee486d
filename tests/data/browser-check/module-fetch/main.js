import { renderItems } from './render.js';

const response = await fetch('./data/items.json');
if (!response.ok) {
    throw new Error('items.json: ' + response.status);
}
renderItems(document.getElementById('items'), await response.json());
