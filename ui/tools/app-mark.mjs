// Writes public/zarvo-icon.png: the application mark, a white envelope on a rounded square in the
// brand colour, drawn with 4 × 4 supersampling so its edges are smooth. Run by hand:
//   node tools/app-mark.mjs
// With a size and a file it draws the mark at that size there instead (the build makes the
// desktop's icon sizes so):
//   node tools/app-mark.mjs 48 out/48.png
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { crc32, deflateSync } from 'node:zlib';

// The mark is drawn on a 256 × 256 grid and scaled to the size asked for.
const GRID = 256;
const [sizeArg, outArg] = process.argv.slice(2);
const SIZE = sizeArg ? Number(sizeArg) : GRID;
if (!Number.isInteger(SIZE) || SIZE < 8 || SIZE > 1024 || (sizeArg && !outArg))
  throw new Error('usage: node tools/app-mark.mjs [size file]');
const SAMPLES = 4;
const BRAND = [0xff, 0x5a, 0x1f];
const WHITE = [0xff, 0xff, 0xff];

// Signed distance to a rounded rectangle (negative inside).
function roundedRect(x, y, left, top, right, bottom, radius) {
  const qx = Math.abs(x - (left + right) / 2) - (right - left) / 2 + radius;
  const qy = Math.abs(y - (top + bottom) / 2) - (bottom - top) / 2 + radius;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius;
}

function segmentDistance(x, y, [ax, ay], [bx, by]) {
  const t = Math.max(
    0,
    Math.min(1, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)),
  );
  return Math.hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay)));
}

// The colour at one sample point, or null outside the mark.
function sample(x, y) {
  if (roundedRect(x, y, 8, 8, 248, 248, 56) > 0) return null;
  if (roundedRect(x, y, 58, 78, 198, 178, 14) > 0) return BRAND;
  const flap = Math.min(
    segmentDistance(x, y, [72, 94], [128, 136]),
    segmentDistance(x, y, [128, 136], [184, 94]),
  );
  return flap <= 6.5 ? BRAND : WHITE;
}

const rows = [];
for (let py = 0; py < SIZE; py++) {
  const row = Buffer.alloc(1 + SIZE * 4); // filter byte 0, then RGBA
  for (let px = 0; px < SIZE; px++) {
    let r = 0,
      g = 0,
      b = 0,
      covered = 0;
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const colour = sample(
          ((px + (sx + 0.5) / SAMPLES) * GRID) / SIZE,
          ((py + (sy + 0.5) / SAMPLES) * GRID) / SIZE,
        );
        if (!colour) continue;
        r += colour[0];
        g += colour[1];
        b += colour[2];
        covered++;
      }
    }
    if (covered)
      row.set(
        [r / covered, g / covered, b / covered, (255 * covered) / SAMPLES ** 2].map(Math.round),
        1 + px * 4,
      );
  }
  rows.push(row);
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, deflate, adaptive filtering, no interlace
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
const out = outArg ?? fileURLToPath(new URL('../public/zarvo-icon.png', import.meta.url));
writeFileSync(out, png);
if (!outArg) console.log(`public/zarvo-icon.png: ${SIZE} × ${SIZE}, ${png.length} bytes`);
