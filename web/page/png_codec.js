// PNG files read and written by the page itself, with the browser's zlib
// (CompressionStream and DecompressionStream, "deflate" being the zlib
// format that PNG uses).
//
// Writing gives the layout that imgconv's libpng writes: IHDR, PLTE for a
// palette picture, pHYs when both resolutions are above 0, IDAT chunks of
// at most 8192 bytes, IEND. Palette rows and rows below 8 bits are not
// filtered; 8-bit grey and RGB rows take, row by row, the filter whose
// bytes sum to the least as signed values (libpng's choice).
//
// Reading gives what imgconv's reader gives: 8-bit samples, the high byte
// of 16-bit ones, grey of 1, 2 or 4 bits scaled to 0-255, palettes looked
// up, transparency chunks made alpha, interlaced pictures put together,
// and no gamma or colour profile applied. The browser's own decoders are
// not used for PNG, since a canvas keeps its pixels premultiplied by alpha
// and so changes the colours of translucent ones.

export class PngError extends Error {}

const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const idatBytes = 8192;

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) {
      c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes, start, end) {
  let c = 0xffffffff;
  for (let i = start; i < end; i++) {
    c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

async function throughStream(stream, bytes) {
  const body = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(body).arrayBuffer());
}

// ---- writing ------------------------------------------------------------

// Pixels per metre as libpng is given them by imgconv: dpi * 10000 / 254,
// rounded half up.
export function pixelsPerMetre(dpi) {
  return Math.floor((dpi * 10000 + 127) / 254);
}

function chunk(type, data) {
  const bytes = new Uint8Array(12 + data.length);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) {
    bytes[4 + i] = type.charCodeAt(i);
  }
  bytes.set(data, 8);
  view.setUint32(8 + data.length, crc32(bytes, 4, 8 + data.length));
  return bytes;
}

function headerChunk({ width, height, depth, colourType }) {
  const data = new Uint8Array(13);
  const view = new DataView(data.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  data[8] = depth;
  data[9] = { grey: 0, rgb: 2, palette: 3 }[colourType];
  return chunk("IHDR", data); // compression, filter method, interlace: 0
}

function resolutionChunk(xDpi, yDpi) {
  const data = new Uint8Array(9);
  const view = new DataView(data.buffer);
  view.setUint32(0, pixelsPerMetre(xDpi));
  view.setUint32(4, pixelsPerMetre(yDpi));
  data[8] = 1; // the unit is the metre
  return chunk("pHYs", data);
}

function paletteChunk(palette) {
  const data = new Uint8Array(palette.length * 3);
  palette.forEach(([red, green, blue], i) => data.set([red, green, blue], i * 3));
  return chunk("PLTE", data);
}

function paeth(left, up, upLeft) {
  const p = left + up - upLeft;
  const toLeft = Math.abs(p - left);
  const toUp = Math.abs(p - up);
  const toUpLeft = Math.abs(p - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) {
    return left;
  }
  return toUp <= toUpLeft ? up : upLeft;
}

// Row `row` filtered by `type` into out[1..], out[0] = type; `previous` is
// the row above (zeros above the first), `step` the bytes of a pixel.
function filterRow(type, row, previous, step, out) {
  out[0] = type;
  for (let i = 0; i < row.length; i++) {
    const left = i >= step ? row[i - step] : 0;
    const up = previous[i];
    const upLeft = i >= step ? previous[i - step] : 0;
    const predicted = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][type];
    out[i + 1] = (row[i] - predicted) & 0xff;
  }
}

function signedSum(bytes) {
  let sum = 0;
  for (let i = 1; i < bytes.length; i++) {
    sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
  }
  return sum;
}

// The picture's rows as the zlib stream holds them, each after its filter
// byte.
function filteredRows(rows, rowLength, adaptive, step) {
  const out = new Uint8Array(rows.length * (rowLength + 1));
  let previous = new Uint8Array(rowLength);
  const trial = new Uint8Array(rowLength + 1);
  const best = new Uint8Array(rowLength + 1);
  rows.forEach((row, y) => {
    const target = out.subarray(y * (rowLength + 1), (y + 1) * (rowLength + 1));
    if (!adaptive) {
      target.set(row, 1);
      previous = row;
      return;
    }
    let bestSum = Infinity;
    for (let type = 0; type < 5; type++) {
      filterRow(type, row, previous, step, trial);
      const sum = signedSum(trial);
      if (sum < bestSum) {
        bestSum = sum;
        best.set(trial);
      }
    }
    target.set(best);
    previous = row;
  });
  return out;
}

// picture: { width, height, depth (1, 4 or 8 a sample), colourType
// ("grey", "palette" or "rgb"), palette ([[r, g, b], ...] for "palette"),
// xDpi, yDpi }; rows: one packed row each, as PNG lays out its samples.
export async function encodePng(picture, rows) {
  const { width, depth, colourType, palette, xDpi, yDpi } = picture;
  const channels = colourType === "rgb" ? 3 : 1;
  const rowLength = Math.ceil((width * depth * channels) / 8);
  const adaptive = colourType !== "palette" && depth === 8;
  const zlib = await throughStream(new CompressionStream("deflate"),
                                   filteredRows(rows, rowLength, adaptive, channels));
  const parts = [Uint8Array.from(signature), headerChunk(picture)];
  if (colourType === "palette") {
    parts.push(paletteChunk(palette));
  }
  if (xDpi > 0 && yDpi > 0) {
    parts.push(resolutionChunk(xDpi, yDpi));
  }
  for (let at = 0; at < zlib.length || at === 0; at += idatBytes) {
    parts.push(chunk("IDAT", zlib.subarray(at, at + idatBytes)));
  }
  parts.push(chunk("IEND", new Uint8Array(0)));
  const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  parts.reduce((at, part) => (bytes.set(part, at), at + part.length), 0);
  return bytes;
}

// ---- reading ------------------------------------------------------------

const channelsOf = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
const depthsOf = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };
// Adam7: first row, row step, first column, column step of each pass.
const adam7 = [[0, 8, 0, 8], [0, 8, 4, 8], [4, 8, 0, 4], [0, 4, 2, 4], [2, 4, 0, 2], [0, 2, 1, 2], [1, 2, 0, 1]];

function chunksOf(bytes) {
  if (bytes.length < 8 || signature.some((byte, i) => bytes[i] !== byte)) {
    throw new PngError("not a readable PNG file: not a PNG signature");
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const chunks = [];
  for (let at = 8; at + 12 <= bytes.length;) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (at + 12 + length > bytes.length) {
      break;
    }
    chunks.push({ type, data: bytes.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
    if (type === "IEND") {
      break;
    }
  }
  return chunks;
}

// The size and kind of a PNG from its IHDR, before any pixel is read:
// { width, height, depth, colourType, interlaced }. Throws PngError.
export function readPngHeader(bytes) {
  const [first] = chunksOf(bytes);
  if (!first || first.type !== "IHDR" || first.data.length !== 13) {
    throw new PngError("not a readable PNG file: IHDR not first");
  }
  const view = new DataView(first.data.buffer, first.data.byteOffset, 13);
  const header = {
    width: view.getUint32(0),
    height: view.getUint32(4),
    depth: first.data[8],
    colourType: first.data[9],
    interlaced: first.data[12] === 1,
  };
  const valid = header.width > 0 && header.height > 0 && header.width < 2 ** 31 &&
    header.height < 2 ** 31 && (depthsOf[header.colourType] ?? []).includes(header.depth) &&
    first.data[10] === 0 && first.data[11] === 0 && first.data[12] <= 1;
  if (!valid) {
    throw new PngError("not a readable PNG file: invalid IHDR");
  }
  return header;
}

function unfilter(data, at, rows, rowLength, step) {
  const out = new Uint8Array(rows * rowLength);
  for (let y = 0; y < rows; y++, at += rowLength + 1) {
    if (at + rowLength + 1 > data.length) {
      throw new PngError("damaged PNG file: too little image data");
    }
    const type = data[at];
    const row = out.subarray(y * rowLength, (y + 1) * rowLength);
    const previous = y > 0 ? out.subarray((y - 1) * rowLength, y * rowLength) : new Uint8Array(rowLength);
    for (let i = 0; i < rowLength; i++) {
      const left = i >= step ? row[i - step] : 0;
      const up = previous[i];
      const upLeft = i >= step ? previous[i - step] : 0;
      let predicted;
      switch (type) {
        case 0: predicted = 0; break;
        case 1: predicted = left; break;
        case 2: predicted = up; break;
        case 3: predicted = (left + up) >> 1; break;
        case 4: predicted = paeth(left, up, upLeft); break;
        default: throw new PngError("damaged PNG file: bad filter type");
      }
      row[i] = (data[at + 1 + i] + predicted) & 0xff;
    }
  }
  return { rows: out, next: at };
}

// The sample `index` of an unfiltered row: at 16 bits its full value.
function sampleAt(row, index, depth) {
  if (depth === 16) {
    return (row[index * 2] << 8) | row[index * 2 + 1];
  }
  if (depth === 8) {
    return row[index];
  }
  const bit = index * depth;
  return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
}

// The tables of a pixel's conversion to 8-bit RGBA.
function pixelReader(header, palette, transparency) {
  const { depth, colourType } = header;
  const channels = channelsOf[colourType];
  const toByte = depth === 16 ? (v) => v >> 8 : (v) => (v * 255) / ((1 << depth) - 1);
  const key = transparency && colourType !== 3 && transparency.length >= 2 * (colourType === 0 ? 1 : 3)
    ? Array.from({ length: colourType === 0 ? 1 : 3 }, (_, i) => (transparency[2 * i] << 8) | transparency[2 * i + 1])
    : null;
  return (row, x, out, o) => {
    const s = (c) => sampleAt(row, x * channels + c, depth);
    if (colourType === 3) {
      const index = s(0);
      const entry = index * 3 < palette.length ? palette.subarray(index * 3, index * 3 + 3) : [0, 0, 0];
      out[o] = entry[0];
      out[o + 1] = entry[1];
      out[o + 2] = entry[2];
      out[o + 3] = transparency && index < transparency.length ? transparency[index] : 255;
      return;
    }
    if (colourType === 0 || colourType === 4) {
      const grey = s(0);
      out[o] = out[o + 1] = out[o + 2] = toByte(grey);
      out[o + 3] = colourType === 4 ? toByte(s(1)) : key && grey === key[0] ? 0 : 255;
      return;
    }
    const [red, green, blue] = [s(0), s(1), s(2)];
    out[o] = toByte(red);
    out[o + 1] = toByte(green);
    out[o + 2] = toByte(blue);
    out[o + 3] = colourType === 6 ? toByte(s(3))
      : key && red === key[0] && green === key[1] && blue === key[2] ? 0 : 255;
  };
}

// The whole picture: { width, height, rgba (not premultiplied), dpi,
// indexed } where dpi is the pHYs resolution across, as imgconv rounds it,
// or 0, and indexed a palette picture's own values and colours (null for
// other pictures).
export async function decodePng(bytes) {
  const header = readPngHeader(bytes);
  const chunks = chunksOf(bytes);
  const data = (type) => chunks.find((c) => c.type === type)?.data ?? null;
  const palette = data("PLTE");
  if (header.colourType === 3 && !palette) {
    throw new PngError("not a readable PNG file: no palette");
  }
  const idat = chunks.filter((c) => c.type === "IDAT").map((c) => c.data);
  let inflated;
  try {
    inflated = await throughStream(new DecompressionStream("deflate"), new Blob(idat));
  } catch {
    throw new PngError("damaged PNG file: the image data does not decompress");
  }
  const { width, height, depth, colourType } = header;
  const rgba = new Uint8Array(width * height * 4);
  const read = pixelReader(header, palette, data("tRNS"));
  const indexed = colourType === 3 ? paletteOf(width, height, palette, data("tRNS")) : null;
  const bitsPerPixel = depth * channelsOf[colourType];
  const step = Math.max(1, bitsPerPixel >> 3);
  const passes = header.interlaced ? adam7 : [[0, 1, 0, 1]];
  let at = 0;
  for (const [firstRow, rowStep, firstColumn, columnStep] of passes) {
    const passWidth = Math.ceil((width - firstColumn) / columnStep);
    const passHeight = Math.ceil((height - firstRow) / rowStep);
    if (passWidth <= 0 || passHeight <= 0) {
      continue;
    }
    const rowLength = Math.ceil((passWidth * bitsPerPixel) / 8);
    const pass = unfilter(inflated, at, passHeight, rowLength, step);
    at = pass.next;
    for (let py = 0; py < passHeight; py++) {
      const row = pass.rows.subarray(py * rowLength, (py + 1) * rowLength);
      const y = firstRow + py * rowStep;
      for (let px = 0; px < passWidth; px++) {
        const pixel = y * width + firstColumn + px * columnStep;
        read(row, px, rgba, pixel * 4);
        if (indexed) {
          indexed.indices[pixel] = sampleAt(row, px, depth);
        }
      }
    }
  }
  return { width, height, rgba, dpi: resolutionOf(data("pHYs")), indexed };
}

// A palette picture's own pixel values and colours, which a save in colour
// keeps: { indices (one a pixel), colours: [[r, g, b, alpha], ...] of the
// palette's entries }.
function paletteOf(width, height, palette, transparency) {
  const colours = [];
  for (let i = 0; i * 3 + 2 < palette.length; i++) {
    const alpha = transparency && i < transparency.length ? transparency[i] : 255;
    colours.push([palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2], alpha]);
  }
  return { indices: new Uint8Array(width * height), colours };
}

// The pHYs resolution across in dots per inch, as imgconv takes it:
// pixels per metre * 254 / 10000, rounded half up; 0 without one in metres.
function resolutionOf(phys) {
  if (!phys || phys.length !== 9 || phys[8] !== 1) {
    return 0;
  }
  const perMetre = new DataView(phys.buffer, phys.byteOffset, 9).getUint32(0);
  return Math.floor((perMetre * 254 + 5000) / 10000);
}
