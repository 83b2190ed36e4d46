// Label colours on the page: the dot of sidebar entries and menus, and the style sheet that gives
// each known colour its rules.

// The colours offered for labels, with the text colour Gmail pairs with each. Their rules are
// written even before any label uses them.
export const labelPalette = [
  { name: 'Red', background: '#fb4c2f', text: '#ffffff' },
  { name: 'Orange', background: '#ffad47', text: '#ffffff' },
  { name: 'Yellow', background: '#fad165', text: '#000000' },
  { name: 'Green', background: '#16a766', text: '#ffffff' },
  { name: 'Mint', background: '#43d692', text: '#ffffff' },
  { name: 'Teal', background: '#2da2bb', text: '#ffffff' },
  { name: 'Blue', background: '#4a86e8', text: '#ffffff' },
  { name: 'Purple', background: '#a479e2', text: '#ffffff' },
  { name: 'Pink', background: '#f691b3', text: '#ffffff' },
  { name: 'Grey', background: '#999999', text: '#ffffff' },
];

// Only this exact shape reaches the style sheet, so a stored colour can never inject CSS.
const isColour = (value) => typeof value === 'string' && /^#[0-9a-f]{6}$/i.test(value);

export function labelDot(colour) {
  const dot = document.createElement('span');
  dot.className = 'label-dot';
  if (isColour(colour)) dot.dataset.color = colour.slice(1).toLowerCase();
  else dot.classList.add('none');
  return dot;
}

// A coloured chip is tinted over the plain chip's own colour, so it stands out from the row
// behind it whether that row is plain, hovered or selected.
export function writeLabelStyles(colours) {
  const distinct = new Set(
    [...colours, ...labelPalette.map((colour) => colour.background)]
      .filter(isColour)
      .map((c) => c.toLowerCase()),
  );
  const rules = [];
  for (const c of distinct) {
    const h = c.slice(1);
    rules.push(`.label-dot[data-color="${h}"] { background: ${c}; }`);
    rules.push(
      `.row-label[data-color="${h}"] { background: color-mix(in srgb, ${c} 16%, var(--chip)); color: color-mix(in srgb, ${c} 70%, var(--text)); }`,
    );
  }
  document.getElementById('label-colors').textContent = rules.join('\n');
}
