// A decoded picture (RGBA, 8 bits a channel) to 1-bit rows for fltSave:
// each row (width + 7) / 8 bytes, pixel x at bit 7 - x % 8 of byte x / 8,
// a set bit being black ink. The rules are every host's, so that the page
// and `imgconv encode` write the same file for the same grey picture:
//
// - the ink rule of host/facts/ink_rule.h, ported below with its numbers
//   from records.js: the grey level is the Rec. 601 luma,
//   (299 R + 587 G + 114 B + 500) / 1000, rounded down, then laid over white
//   paper by its alpha, (grey * alpha + 255 * (255 - alpha) + 127) / 255; a
//   pixel is ink when its grey is below the threshold, the level of the
//   percentage of lightness (0 to 100) the user gives;
// - with dithering, Floyd-Steinberg error diffusion, left to right on
//   every row: 7/16 of a pixel's error to its right, 3/16, 5/16 and 1/16 to
//   the row below, the carried error added in sixteenths, truncated.
//
// The rule is ported, not called in the wasm module, because the page
// greys whole pictures: these few lines of arithmetic run inline in the
// loops below, where a call into WebAssembly for each pixel would cost
// more than the pixel's own work, and a call for each row would need the
// picture copied into the module's heap first.
import { inkRule } from "./records.js";

const { red: redWeight, green: greenWeight, blue: blueWeight, sum: weightSum, white } = inkRule;

export function grey(red, green, blue) {
  return Math.floor((redWeight * red + greenWeight * green + blueWeight * blue + (weightSum >> 1)) / weightSum);
}

export function overPaper(level, alpha) {
  return Math.floor((level * alpha + white * (white - alpha) + (white >> 1)) / white);
}

export function isInk(level, threshold) {
  return level < threshold;
}

export function inkThresholdOfPercent(percent) {
  const within = Math.min(Math.max(percent, 0), 100);
  return Math.floor((within * white + 99) / 100);
}

export function greyLevels(rgba, width, height) {
  const levels = new Uint8Array(width * height);
  for (let i = 0, p = 0; i < levels.length; i++, p += 4) {
    const luma = grey(rgba[p], rgba[p + 1], rgba[p + 2]);
    const alpha = rgba[p + 3];
    levels[i] = alpha === white ? luma : overPaper(luma, alpha);
  }
  return levels;
}

export function packRows(rgba, width, height, method, threshold) {
  const levels = greyLevels(rgba, width, height);
  const inkBelow = inkThresholdOfPercent(threshold);
  const ink = method === "dither" ? ditherInk(levels, width, height, inkBelow)
                                  : levels.map((level) => (isInk(level, inkBelow) ? 1 : 0));
  const rowLength = (width + 7) >> 3;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = new Uint8Array(rowLength);
    for (let x = 0; x < width; x++) {
      if (ink[y * width + x]) {
        row[x >> 3] |= 0x80 >> (x & 7);
      }
    }
    rows.push(row);
  }
  return rows;
}

function ditherInk(levels, width, height, inkBelow) {
  const ink = new Uint8Array(width * height);
  // Error carried into this row and the next, one spare slot at each end.
  let current = new Int32Array(width + 2);
  let next = new Int32Array(width + 2);
  for (let y = 0; y < height; y++) {
    next.fill(0);
    for (let x = 0; x < width; x++) {
      const at = x + 1;
      const value = levels[y * width + x] + Math.trunc(current[at] / 16);
      const black = isInk(value, inkBelow);
      ink[y * width + x] = black ? 1 : 0;
      const error = value - (black ? 0 : white);
      current[at + 1] += error * 7;
      next[at - 1] += error * 3;
      next[at] += error * 5;
      next[at + 1] += error;
    }
    [current, next] = [next, current];
  }
  return ink;
}
