// The PNG that "Save as PNG" writes for a decoded IMG file: the one that
// `imgconv decode FILE.png` writes for it.
//
// - True colour (24-bit lines): an RGB PNG, 8 bits a sample, the line's
//   red, green and blue bytes as the row.
// - 1-, 4- and 8-bit lines: a PNG at the line's depth, grey when every
//   colour in use is a grey that the depth holds exactly (a multiple of
//   255 / (2^depth - 1)), the sample being the level; else a palette PNG of
//   the colours in use, the sample being the line's index. The colours in
//   use are the palette's first entries, as many as it holds (all 2^depth
//   when it holds none or more).
// - pHYs from the file's resolution when both are above 0.
// - A file that ends part-way: the lines read, then paper (white, or the
//   lightest colour in use where none is white, the first of equals), as
//   imgconv decode --partial writes it.
import { grey } from "./convert.js";
import { encodePng } from "./png_codec.js";

// colours: [[r, g, b], ...] of every index the lines may hold (none for
// true colour); depth 1, 4, 8 or 24.
export function pngLayout(depth, colours) {
  if (depth === 24) {
    return { depth: 8, colourType: "rgb", palette: null, samples: null };
  }
  const step = 255 / ((1 << depth) - 1);
  const grey = colours.length > 0 &&
    colours.every(([red, green, blue]) => red === green && green === blue && red % step === 0);
  const samples = colours.map(([red], index) => (grey ? red / step : index));
  return { depth, colourType: grey ? "grey" : "palette", palette: grey ? null : colours, samples };
}

// The colours in use, from the module's palette of `count` [r, g, b]
// entries, for lines of `depth` bits.
export function coloursInUse(depth, palette) {
  const size = 1 << depth;
  const count = palette.length > 0 && palette.length < size ? palette.length : size;
  return Array.from({ length: count }, (_, i) => palette[i] ?? [0, 0, 0]);
}

// The index of paper among the colours in use: the lightest by the ink
// rule's grey, the first of equals (white where there is white).
export function paperIndex(colours) {
  let paper = 0;
  let lightest = -1;
  colours.forEach(([red, green, blue], index) => {
    const level = grey(red, green, blue);
    if (level > lightest) {
      lightest = level;
      paper = index;
    }
  });
  return paper;
}

// The lines of a file read (whole, or to where it ends), gathered as they arrive, as the module
// delivered them: "Save as PNG" writes them as one PNG, "Save as IMG"
// hands them back to the module.
export class ReadLines {
  constructor(width, height, depth, xDpi, yDpi) {
    Object.assign(this, { width, height, lineDepth: depth, xDpi, yDpi });
    this.rowLength = depth === 24 ? width * 3 : Math.ceil((width * depth) / 8);
    this.lines = [];
    this.colours = [];
  }

  // Sets the colours the lines' values stand for before the first line:
  // [[r, g, b], ...].
  setColours(colours) {
    this.colours = colours;
  }

  add(line) {
    this.lines.push(line.slice(0, this.rowLength));
  }

  // The lines read, and paper for every line past them.
  encodePng() {
    const { width, height, xDpi, yDpi, lineDepth } = this;
    const { depth, colourType, palette, samples } = pngLayout(lineDepth, this.colours);
    const map = samples ? byteMap(lineDepth, samples) : null;
    const paper = this.paperLine();
    const lines = Array.from({ length: height }, (_, y) => this.lines[y] ?? paper);
    const rows = map ? lines.map((line) => line.map((byte) => map[byte])) : lines;
    return encodePng({ width, height, depth, colourType, palette, xDpi, yDpi }, rows);
  }

  // A line all paper, as the module delivers lines: white at 24 bits,
  // else every pixel the paper's index.
  paperLine() {
    let byte = 0xff;
    if (this.lineDepth !== 24) {
      const paper = paperIndex(this.colours);
      byte = 0;
      for (let shift = 8 - this.lineDepth; shift >= 0; shift -= this.lineDepth) {
        byte |= paper << shift;
      }
    }
    return new Uint8Array(this.rowLength).fill(byte);
  }
}

// Every byte of a line to the byte of the PNG row: below 8 bits a byte
// holds whole pixels, each index replaced by its sample (0 for an index
// past the colours in use).
function byteMap(depth, samples) {
  const map = new Uint8Array(256);
  const mask = (1 << depth) - 1;
  for (let byte = 0; byte < 256; byte++) {
    let mapped = 0;
    for (let shift = 8 - depth; shift >= 0; shift -= depth) {
      mapped |= (samples[(byte >> shift) & mask] ?? 0) << shift;
    }
    map[byte] = mapped;
  }
  return map;
}
