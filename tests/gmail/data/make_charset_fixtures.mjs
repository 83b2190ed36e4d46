// Writes charset_cases.json: what the WHATWG Encoding Standard makes of charset labels and of
// bytes under a label, computed by @exodus/bytes, a TextDecoder that passes the web-platform
// tests. Node's own TextDecoder is no reference: it decodes windows-1252 as Latin-1, lacks
// ISO-8859-16, and has ICU's tables and error recovery for the CJK encodings.
//
// Run by hand, never at build time:
//   npm install --prefix /tmp/charset-ref @exodus/bytes@1.16.0
//   node make_charset_fixtures.mjs /tmp/charset-ref/node_modules/@exodus/bytes > charset_cases.json
import { pathToFileURL } from 'node:url'

const lib = process.argv[2]
const load = (file) => import(pathToFileURL(`${lib}/${file}`).href)
const { TextDecoder, normalizeEncoding } = await load('encoding.js')
const { default: labelTable } = await load('fallback/encoding.labels.js')

const hex = (bytes) => Buffer.from(bytes).toString('hex')
const unhex = (text) => Uint8Array.from(Buffer.from(text.replace(/\s+/g, ''), 'hex'))
const range = (from, to) => Array.from({ length: to - from + 1 }, (_, k) => from + k)

// The standard's decode: a byte-order mark wins over the label and is dropped.
function decode(bytes, label) {
  let encoding = (label === null ? null : normalizeEncoding(label)) ?? 'utf-8'
  let rest = bytes
  if (hex(bytes.subarray(0, 3)) === 'efbbbf') [encoding, rest] = ['utf-8', bytes.subarray(3)]
  else if (hex(bytes.subarray(0, 2)) === 'feff') [encoding, rest] = ['utf-16be', bytes.subarray(2)]
  else if (hex(bytes.subarray(0, 2)) === 'fffe') [encoding, rest] = ['utf-16le', bytes.subarray(2)]
  if (encoding === 'replacement') return rest.length > 0 ? '\uFFFD' : ''
  return new TextDecoder(encoding, { ignoreBOM: true }).decode(rest)
}

// Labels: every label of the standard, then spellings that only get-an-encoding's trimming and
// ASCII case folding make known, and near misses it must not accept.
const standard = Object.entries(labelTable).flatMap(([name, aliases]) => [name, ...aliases])
const spellings = [
  'UTF-8', ' \t\n\f\rShift_JIS\r\n\f\t ', 'ISO-8859-1', 'Latin1', 'US-ASCII', 'GBK', ' big5 ',
  '', ' ', 'utf 8', 'utf-7', 'x-unknown', "'utf-8'", '"utf-8"', '\vutf-8', 'utf-8\u00a0',
  '\u212Aoi8-r', 'utf-8\0', 'iso-8859-1 x', 'windows-1252;',
]
const labels = [...new Set([...standard.sort(), ...spellings])].map((label) => {
  const encoding = normalizeEncoding(label)
  // The API refuses replacement labels, so only the others can be cross-checked.
  if (encoding && encoding !== 'replacement' && new TextDecoder(label).encoding !== encoding) {
    throw new Error(`label ${label}`)
  }
  return [label, encoding]
})

// Decode cases: [label or null, bytes as hex, what the case shows].
const cases = [
  [null, '', 'empty input'],
  [null, '48656c6c6f20c3a9e282acf09f9880', 'no label: UTF-8'],
  ['x-unknown', '48c3a9', 'unknown label: UTF-8'],
  ["'utf-8'", 'c3a9ff', 'quoted label is unknown: UTF-8'],
  ['utf-8', 'c3 e282 f09f98', 'truncated sequences, one U+FFFD each'],
  ['utf-8', 'e28241', 'truncated sequence before ASCII'],
  ['utf-8', 'c0af eda080 f4908080 80bf fe', 'overlong, surrogate, above U+10FFFF, strays'],
  ['utf-8', 'efbbbf41', 'UTF-8 BOM dropped'],
  ['utf-8', 'efbbbfefbbbf41', 'only the first BOM is dropped'],
  ['windows-1252', 'efbbbf41', 'UTF-8 BOM wins over windows-1252'],
  ['iso-8859-1', 'fffe41003d d800de', 'UTF-16LE BOM wins over ISO-8859-1'],
  ['shift_jis', 'feff00410042', 'UTF-16BE BOM wins over Shift_JIS'],
  ['utf-16be', 'fffe4100', 'UTF-16LE BOM wins over UTF-16BE'],
  ['utf-8', 'efbb41', 'partial BOM is no BOM'],
  ['utf-16le', 'fffe', 'BOM alone'],
  ['iso-2022-kr', 'efbbbf41', 'BOM wins over replacement'],
  ['utf-16', '41003d d800de 0000', 'utf-16 is UTF-16LE; surrogate pair; U+0000'],
  ['utf-16le', '3dd84100', 'lone lead surrogate'],
  ['utf-16le', '00de4100', 'lone trail surrogate'],
  ['utf-16le', '3dd83dd800de', 'lead surrogate, then a pair'],
  ['utf-16le', '3dd8', 'lead surrogate at the end'],
  ['utf-16le', '410042', 'odd final byte'],
  ['utf-16le', '3dd841', 'lead surrogate and odd byte: one U+FFFD'],
  ['utf-16be', '0041d83dde00d83d0041de00', 'UTF-16BE pair, lone lead, lone trail'],
  ['utf-16be', '004100', 'UTF-16BE odd final byte'],
  ['iso-2022-kr', '1b2429430e2121', 'replacement: one U+FFFD for all'],
  ['hz-gb-2312', '41', 'replacement'],
  ['csiso2022kr', '', 'replacement: empty stays empty'],
  ['replacement', '4142', 'the name is a label too'],
  ['x-user-defined', '00417f80c1ff', 'x-user-defined'],
  ['ascii', '808d8f909d9fe9', 'ascii is windows-1252, its five unmapped bytes included'],
  ['latin1', '80818d8f909d9e9fa0ff', 'latin1 is windows-1252'],
  ['us-ascii', '41929396', 'us-ascii is windows-1252'],
  ['iso-8859-1', 'e9809f', 'iso-8859-1 is windows-1252'],
  ['iso-8859-9', '80d0fd', 'iso-8859-9 is windows-1254'],
  ['shift_jis', '82a0 b1 80 5c7e 8740 fa40 f040 f9fc', 'kana, 0x80, ASCII, NEC, IBM, user-defined'],
  ['shift_jis', '8139 854c 81fd 82', 'ASCII trails read again, bad trail eaten, cut pair'],
  ['shift_jis', 'a0 fd fe ff 1a1c7f', 'bytes that never start a character; controls'],
  ['shift_jis', hex(range(0x00, 0x7f)), 'ASCII range (ICU moves controls)'],
  ['ibm866', hex(range(0x00, 0x7f)), 'ASCII range (ICU moves controls)'],
  ['euc-jp', 'a4a2 8eb1 8fb0a1 5c7e', 'JIS X 0208, kana, JIS X 0212, ASCII'],
  ['euc-jp', '80 8d 9f a0 ff', 'bytes that never start a character (ICU passes C1 controls)'],
  ['euc-jp', 'a441 8ee0 8fa141 a1ff 8f', 'bad trails, ASCII read again; 0x8F at the end'],
  ['euc-jp', '8ff3a1 8ff3b4 8ff3b7 8ff3b5', 'JIS X 0212 row 83 (ICU adds IBM extensions)'],
  ['iso-2022-jp', '411b2442302230231b28424a', 'JIS X 0208 and back to ASCII'],
  ['iso-2022-jp', '1b2440 3022 1b284a 5c7e 1b2849 3121 1b2842', 'ESC $ @, Roman, katakana'],
  ['iso-2022-jp', '1b2442 1b2842 41', 'two escapes in a row'],
  ['iso-2022-jp', '1b2858 41 1b24 41 1b 41', 'unknown and cut escapes read again'],
  ['iso-2022-jp', '1b244230 1b284241', 'escape in place of a trail byte'],
  ['iso-2022-jp', '1b244230', 'lead byte at the end'],
  ['iso-2022-jp', '0e 0f 80 41 1b2849 60 1b2842 1b', 'SO, SI, 8-bit, bad katakana, ESC at the end'],
  ['iso-2022-jp', '1b2442 7f 2121 217f', 'bad lead and trail bytes in JIS X 0208'],
  ['euc-kr', 'b0a1 8141 c9a1 fea1 5c', 'KS X 1001, UHC, user-defined rows (ICU: private use)'],
  ['euc-kr', '80 ff 813a a1ff c8', 'stray bytes, bad trails, lead at the end'],
  ['big5', 'a440 a3e1 8740 8840 f9fe', 'Big5, euro, HKSCS (ICU: private use for 8840)'],
  ['big5', '8862 8864 88a3 88a5', 'pointers with a combining mark'],
  ['big5', '8140 a3bf 80 ff a47f a43f c7', 'private-use rows, stray bytes, bad trails, cut pair'],
  ['gbk', 'c4e3 80 a3a0 81308130', 'gbk is gb18030: euro byte, GB18030-2022, four bytes'],
  ['gb18030', '81308130 8431a439 90308130 e3329a35 82358f33',
    'U+0080, U+FFFF, U+10000, U+10FFFF, pointer 7457'],
  ['gb18030', '8431a530 e3329a36 fe39fe39', 'four-byte pointers out of range'],
  ['gb18030', '8130 41', 'second byte, then no third: read again'],
  ['gb18030', '81308141', 'third byte, then no fourth: read again'],
  ['gb18030', 'ff 817f 81ff 8130', 'stray bytes, bad trails, cut four-byte form'],
]

// Every high byte of every single-byte encoding.
const singleByte = [
  'ibm866', 'iso-8859-2', 'iso-8859-3', 'iso-8859-4', 'iso-8859-5', 'iso-8859-6', 'iso-8859-7',
  'iso-8859-8', 'iso-8859-8-i', 'iso-8859-10', 'iso-8859-13', 'iso-8859-14', 'iso-8859-15',
  'iso-8859-16', 'koi8-r', 'koi8-u', 'macintosh', 'windows-874', 'windows-1250', 'windows-1251',
  'windows-1252', 'windows-1253', 'windows-1254', 'windows-1255', 'windows-1256', 'windows-1257',
  'windows-1258', 'x-mac-cyrillic',
]
for (const label of singleByte) cases.push([label, hex(range(0x80, 0xff)), 'bytes 0x80 to 0xFF'])

// Where ICU 72's tables differ from the standard's indexes, every sequence.
const icuDiffers = {
  big5: `87a4 87ac 8840-8844 8846 8849-884a 884d 884f-8852 8854-8855 88a9-88aa 8c43 8c6d 8c74 8cb7
    8cb9 8cbb 8cc0 8cd7-8cd8 8cda 8ced 8d48 8e69 8e6f 8e7e 8eab 8eb4 8ecd 8ed0 8f57 8f69 8f6e 8fcb
    8fcc 8ffe 906d 907a 90dc 90f1 91bf 9244 92af-92b2 92c8 92d1 9447 94ca 95d9 9644 96ed 96fc 9b76
    9b78 9b7b 9bc6 9bde 9bec 9bf6 9c42 9c53 9c62 9c68 9c6b 9c77 9cbc 9cbd 9cd0 9d57 9d5a 9dc4 9ea9
    9eef 9efd 9f60 9f66 9fcb 9fd8 a063 a077 a0d5 a0df a0e4 a3c0-a3e0 c6cf c6d3 c6d5 c6d7 c6de c6df
    c879 c8a1 c8a3 fa5f fa66 fabd fac5 fad5 fb48 fbb8 fbf3 fbf9 fc4f fc6c fcb9 fce2 fcf1 fdb7 fdb8
    fdbb fdf1 fe52 fe6f feaa fedd`,
  gb18030: `a3a0 a6d9-a6df a6ec-a6ed a6f3 fe59 fe61 fe66 fe67 fe6d fe7e fe90 fea0`,
}
for (const [label, list] of Object.entries(icuDiffers)) {
  const seqs = list.trim().split(/\s+/).flatMap((item) => {
    const [from, to = from] = item.split('-').map((h) => parseInt(h, 16))
    return range(from, to).map((v) => v.toString(16))
  })
  cases.push([label, seqs.join(''), 'every sequence where ICU differs'])
}

// A sample of every multi-byte index: each 31st pointer, as bytes.
const rows = (width, lead, trail) => (p) => [...lead(Math.floor(p / width)), trail(p % width)]
const sweeps = [
  ['shift_jis', 'jis0208', 11280,
    rows(188, (l) => [l + (l < 0x1f ? 0x81 : 0xc1)], (t) => t + (t < 0x3f ? 0x40 : 0x41))],
  ['euc-jp', 'jis0208', 8836, rows(94, (l) => [l + 0xa1], (t) => t + 0xa1)],
  ['euc-jp', 'jis0212', 8836, rows(94, (l) => [0x8f, l + 0xa1], (t) => t + 0xa1)],
  ['iso-2022-jp', 'jis0208', 8836, rows(94, (l) => [l + 0x21], (t) => t + 0x21)],
  ['euc-kr', 'euc-kr', 23940, rows(190, (l) => [l + 0x81], (t) => t + 0x41)],
  ['big5', 'big5', 19782, rows(157, (l) => [l + 0x81], (t) => t + (t < 0x3f ? 0x40 : 0x62))],
  ['gb18030', 'gb18030', 23940,
    rows(190, (l) => [l + 0x81], (t) => t + (t < 0x3f ? 0x40 : 0x41))],
]
for (const [label, index, size, bytesOf] of sweeps) {
  const escape = label === 'iso-2022-jp' ? [0x1b, 0x24, 0x42] : []
  const pointers = range(0, Math.floor((size - 1) / 31)).map((k) => k * 31)
  const bytes = [...escape, ...pointers.flatMap(bytesOf)]
  cases.push([label, hex(bytes), `each 31st pointer of index ${index}`])
}

const decodeCases = cases.map(([label, bytes, note]) => {
  const input = unhex(bytes)
  const text = Buffer.from(decode(input, label), 'utf8').toString('hex')
  return { label, bytes: hex(input), text, note }
})
// One case a line.
const list = (items) => `[\n  ${items.map((item) => JSON.stringify(item)).join(',\n  ')}\n]`
process.stdout.write(`{"labels": ${list(labels)},\n"decode": ${list(decodeCases)}}\n`)
