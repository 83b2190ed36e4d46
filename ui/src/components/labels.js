// Label colours on the page: the dot of sidebar entries and menus, and the style sheet that gives
// each known colour its rules.

// The palette offered for new labels gets its rules even before any label uses a colour of it.
const paletteColours = [
  '#fb4c2f',
  '#ffad47',
  '#fad165',
  '#16a766',
  '#43d692',
  '#2da2bb',
  '#4a86e8',
  '#a479e2',
  '#f691b3',
  '#999999',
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

export function writeLabelStyles(colours) {
  const distinct = new Set(
    [...colours, ...paletteColours].filter(isColour).map((c) => c.toLowerCase()),
  );
  const rules = [];
  for (const c of distinct) {
    const h = c.slice(1);
    rules.push(`.label-dot[data-color="${h}"] { background: ${c}; }`);
    rules.push(
      `.row-label[data-color="${h}"] { background: color-mix(in srgb, ${c} 16%, transparent); color: color-mix(in srgb, ${c} 70%, var(--text)); }`,
    );
  }
  document.getElementById('label-colors').textContent = rules.join('\n');
}
