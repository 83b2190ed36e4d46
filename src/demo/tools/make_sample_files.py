#!/usr/bin/env python3
"""Writes sample_files.cpp: the demo attachments, each padded to its fixed byte size.

Run by hand from anywhere: python3 src/demo/tools/make_sample_files.py
The padding stays format-valid: a PNG tEXt chunk, a PDF comment line.
"""
import os
import struct
import zlib

WIREFRAMES_SIZE = 1267  # 480 x 270 PNG
LOGO_SIZE = 251         # 64 x 64 PNG
AGREEMENT_SIZE = 656    # one-page PDF


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, color_type, bit_depth, rows, row_filter, palette=None, pad_to=None):
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0))
    plte = chunk(b"PLTE", b"".join(bytes(c) for c in palette)) if palette else b""
    # Filter 2 ("Up") turns repeated rows into zeros; filter 0 keeps the row as it is.
    raw = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        raw.append(row_filter)
        raw.extend((a - b) & 0xFF if row_filter == 2 else a for a, b in zip(row, previous))
        previous = row
    idat = chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    iend = chunk(b"IEND", b"")
    head = b"\x89PNG\r\n\x1a\n" + ihdr + plte
    bare = len(head) + len(idat) + len(iend)
    keyword = b"Comment\x00"
    room = pad_to - bare - 12 - len(keyword)
    if room < 0:
        raise SystemExit(f"image too large: {bare} bytes before padding, {pad_to} wanted")
    note = b"Zarvo demo sample image."
    text = (note + b" " * room)[:room] if room >= len(note) else b"." * room
    out = head + chunk(b"tEXt", keyword + text) + idat + iend
    assert len(out) == pad_to, len(out)
    return out


def wireframes():
    w, h = 480, 270
    page, bar, block, line = (243, 244, 246), (55, 65, 81), (209, 213, 219), (156, 163, 175)
    boxes = [
        (0, 0, 480, 36, bar),            # navigation bar
        (24, 12, 96, 24, block),         # logo
        (300, 14, 456, 22, line),        # menu items
        (40, 56, 440, 150, block),       # hero image
        (40, 164, 300, 172, line),       # headline
        (40, 190, 160, 250, block),      # three testimonial cards
        (180, 190, 300, 250, block),
        (320, 190, 440, 250, block),
    ]
    rows = []
    for y in range(h):
        row = bytearray(page * w)
        for x0, y0, x1, y1, color in boxes:
            if y0 <= y < y1:
                row[x0 * 3:x1 * 3] = bytes(color) * (x1 - x0)
        rows.append(bytes(row))
    return png(w, h, 2, 8, rows, 2, pad_to=WIREFRAMES_SIZE)


def logo():
    size = 64
    rows = []
    for y in range(size):
        bits = 0
        for x in range(size):
            dx, dy = x - 31.5, y - 31.5
            inside = dx * dx + dy * dy <= 30 * 30
            bits = bits << 1 | (1 if inside else 0)
        rows.append(bits.to_bytes(size // 8, "big"))
    palette = [(255, 255, 255), (79, 70, 229)]
    return png(size, size, 3, 1, rows, 0, palette=palette, pad_to=LOGO_SIZE)


def agreement():
    content = (b"BT /F1 18 Tf 72 720 Td (Services Agreement) Tj ET\n"
               b"BT /F1 11 Tf 72 696 Td (Signed by both parties.) Tj ET\n")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream",
    ]

    def build(padding):
        out = bytearray(b"%PDF-1.4\n")
        if padding:
            out += b"%" + b"-" * (padding - 2) + b"\n"
        offsets = []
        for number, body in enumerate(objects, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
        for offset in offsets:
            out += b"%010d 00000 n \n" % offset
        out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
            len(objects) + 1, xref)
        return bytes(out)

    bare = len(build(0))
    for padding in range(2, 400):
        doc = build(padding)
        if len(doc) == AGREEMENT_SIZE:
            return doc
    raise SystemExit(f"document too large: {bare} bytes before padding")


def check_png(data, width, height):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, kinds = 8, b"", []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + body), kind
        kinds.append(kind)
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert (w, h) == (width, height)
            channels = {0: 1, 2: 3, 3: 1}[ctype]
        if kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND" and pos == len(data)
    assert len(zlib.decompress(idat)) == height * (1 + (width * channels * depth + 7) // 8)


def check_pdf(data):
    assert data.startswith(b"%PDF-1.4\n") and data.endswith(b"%%EOF\n")
    xref = int(data.rsplit(b"startxref\n", 1)[1].split(b"\n")[0])
    lines = data[xref:].split(b"\n")
    assert lines[0] == b"xref"
    count = int(lines[1].split()[1])
    for number in range(1, count):
        offset = int(lines[2 + number][:10])
        assert data[offset:].startswith(b"%d 0 obj" % number), number


def cpp_array(name, data):
    lines = []
    for start in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[start:start + 16]) + ",")
    return f"constexpr unsigned char {name}[] = {{\n" + "\n".join(lines) + "\n};\n"


def main():
    files = [
        ("kWireframes", "wireframes_png", wireframes()),
        ("kLogo", "logo_png", logo()),
        ("kAgreement", "agreement_pdf", agreement()),
    ]
    check_png(files[0][2], 480, 270)
    check_png(files[1][2], 64, 64)
    check_pdf(files[2][2])
    out = ["// Generated by tools/make_sample_files.py; do not edit.",
           '#include "demo/sample_files.h"', "", "namespace demo {", "namespace {", ""]
    for name, _, data in files:
        out.append(cpp_array(name, data))
    out += ["std::string_view view(const unsigned char* bytes, size_t size) {",
            "  return {reinterpret_cast<const char*>(bytes), size};", "}", "",
            "}  // namespace", ""]
    for name, function, _ in files:
        out += [f"std::string_view {function}() {{ return view({name}, sizeof {name}); }}"]
    out += ["", "}  // namespace demo", ""]
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample_files.cpp")
    with open(target, "w") as f:
        f.write("\n".join(out))
    for _, function, data in files:
        print(f"{function}: {len(data)} bytes")


if __name__ == "__main__":
    main()
