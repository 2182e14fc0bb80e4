// How the page saves a picture in colour without loss: the depth rule
// every host follows (host/facts/depth_rule.h), the very C compiled into
// imgfilter-facts.wasm (web/host/depth_facts.c), not a port. The C counts
// the colours, picks the depth, orders the palette and makes the saved
// rows; the page hands it one row of pixels a call and reads back one
// saved row, so no call is made for each pixel.
//
// The plan for a save at a depth (planColourSave), as imgconv encode makes
// it:
//
// - 24: red, green and blue, alpha laid over white paper;
// - a palette PNG keeps its palette in its order, up to the highest index
//   it uses, when the depth asked for holds those entries ("auto": the
//   fewest planes that do);
// - any other picture: its colours counted (up to 256, then "more"), the
//   depth the smallest that holds them ("auto"; more than 256: 24) or the
//   one asked for, the palette the census's, lightest first;
// - a depth too small for the colours: refused, with their number.
//
// Depth 1 by the ink rule (threshold, dithering) is convert.js's.
import { depthRule, PaletteEntry } from "./records.js";

const rgbaChannels = 4;

export class DepthRule {
  #exports;

  constructor(exports) {
    this.#exports = exports;
  }

  #block(address, length) {
    return new Uint8Array(this.#exports.memory.buffer, address, length);
  }

  get widestRow() {
    return this.#exports.widestDepthRow();
  }

  savedRowBytes(depth, width) {
    return this.#exports.savedRowBytes(depth, width);
  }

  // A census of an RGBA picture's colours; gives their count, up to 256,
  // or more than 256 (then 257).
  count(rgba, width, height) {
    const { censusAddRow, censusCount, censusStart, depthPixelsAddress } = this.#exports;
    censusStart();
    const rowLength = width * rgbaChannels;
    const pixels = this.#block(depthPixelsAddress(), rowLength);
    for (let y = 0; y < height; y++) {
      pixels.set(rgba.subarray(y * rowLength, (y + 1) * rowLength));
      if (!censusAddRow(rgbaChannels, width)) {
        break; // more than 256: the census counts no more
      }
    }
    return censusCount();
  }

  // The smallest depth that holds the census's colours: 1, 2, 4, 8, or 24.
  get smallestDepth() {
    return this.#exports.censusDepth();
  }

  // The palette (PaletteEntry records) of the census's colours at `depth`
  // 1 to 8, every colour given its pixel value; null when the depth does
  // not hold them.
  censusPalette(depth) {
    const { censusPalette, depthPaletteAddress } = this.#exports;
    const entries = censusPalette(depth);
    return entries > 0 ? this.#block(depthPaletteAddress(), entries * PaletteEntry.size).slice() : null;
  }

  // Row `y` of an RGBA picture saved at `depth` with the census's palette
  // (or as red, green and blue at 24): a view valid until the next call.
  censusRow(rgba, width, y, depth) {
    const { censusRow, depthPixelsAddress, depthRowAddress } = this.#exports;
    const rowLength = width * rgbaChannels;
    this.#block(depthPixelsAddress(), rowLength).set(rgba.subarray(y * rowLength, (y + 1) * rowLength));
    if (!censusRow(rgbaChannels, width, depth)) {
      throw new Error(`row ${y} has a colour that was not counted`);
    }
    return this.#block(depthRowAddress(), this.savedRowBytes(depth, width));
  }

  // `values` (one byte a pixel) packed at `depth` 1 to 8: a view valid
  // until the next call.
  packValues(values, depth) {
    const { depthPixelsAddress, depthRowAddress, packValues } = this.#exports;
    this.#block(depthPixelsAddress(), values.length).set(values);
    if (!packValues(values.length, depth)) {
      throw new Error(`a pixel value past ${depth} bits`);
    }
    return this.#block(depthRowAddress(), this.savedRowBytes(depth, values.length));
  }

  // The PaletteEntry records of RGBA colours, each laid over white paper as
  // the census lays a pixel.
  paletteOfColours(rgba) {
    const { censusRow, depthPixelsAddress, depthRowAddress } = this.#exports;
    const count = rgba.length / rgbaChannels;
    this.#block(depthPixelsAddress(), rgba.length).set(rgba);
    censusRow(rgbaChannels, count, depthRule.trueColourDepth);
    const rgb = this.#block(depthRowAddress(), count * 3);
    const { blue, green, red, size } = PaletteEntry;
    const palette = new Uint8Array(count * size);
    for (let i = 0; i < count; i++) {
      palette[i * size + red] = rgb[3 * i];
      palette[i * size + green] = rgb[3 * i + 1];
      palette[i * size + blue] = rgb[3 * i + 2];
    }
    return palette;
  }

  paletteDepth(entries) {
    return this.#exports.paletteDepth(entries);
  }

  depthHolds(depth, colours) {
    return this.#exports.depthHolds(depth, colours) === 1;
  }
}

// The plan to save a decoded picture ({ width, height, rgba, indexed:
// { indices, colours } for a palette PNG }) at `depth` ("auto", or 2, 4,
// 8, 24): { depth, palette (PaletteEntry records, null at 24), colours
// (the colours written), rowAt(y) } or, for a depth too small for the
// picture, { refused: { colours, depth } }.
export function planColourSave(rule, picture, depth) {
  const { width, height, rgba, indexed } = picture;
  const auto = depth === "auto";
  const trueColour = () => ({
    depth: depthRule.trueColourDepth, palette: null, colours: null,
    rowAt: (y) => rule.censusRow(rgba, width, y, depthRule.trueColourDepth),
  });
  if (depth === depthRule.trueColourDepth) {
    return trueColour();
  }
  const count = rule.count(rgba, width, height);
  const entries = indexed && indexed.indices.length > 0 ? highestIndex(indexed.indices) + 1 : 0;
  if (entries > 0 && (auto || rule.depthHolds(depth, entries))) {
    return ownPalette(rule, picture, auto ? rule.paletteDepth(entries) : depth, entries);
  }
  const smallest = rule.smallestDepth;
  if (auto && smallest === depthRule.trueColourDepth) {
    return trueColour();
  }
  const chosen = auto ? smallest : depth;
  const palette = rule.censusPalette(chosen);
  if (palette === null) {
    return { refused: { colours: count, depth: chosen } };
  }
  return { depth: chosen, palette, colours: count,
           rowAt: (y) => rule.censusRow(rgba, width, y, chosen) };
}

// A palette picture's own palette, in its order, up to the highest index
// it uses (an index past the PNG's palette is black).
function ownPalette(rule, { width, indexed }, depth, entries) {
  const colours = new Uint8Array(entries * rgbaChannels);
  for (let i = 0; i < entries; i++) {
    colours.set(indexed.colours[i] ?? [0, 0, 0, 255], i * rgbaChannels);
  }
  return {
    depth, palette: rule.paletteOfColours(colours), colours: entries,
    rowAt: (y) => rule.packValues(indexed.indices.subarray(y * width, (y + 1) * width), depth),
  };
}

function highestIndex(indices) {
  let highest = 0;
  for (const index of indices) {
    highest = index > highest ? index : highest;
  }
  return highest;
}
