// A decoded picture (RGBA, 8 bits a channel) to 1-bit rows for fltSave:
// each row (width + 7) / 8 bytes, pixel x at bit 7 - x % 8 of byte x / 8,
// a set bit being black ink. The rules are imgconv's, so that the page and
// `imgconv encode` write the same file for the same grey picture:
//
// - the grey level is the Rec. 601 luma, (299 R + 587 G + 114 B + 500) / 1000,
//   rounded down, then laid over white paper by its alpha:
//   (grey * alpha + 255 * (255 - alpha) + 127) / 255;
// - a pixel is ink when grey * 100 < threshold * 255, the threshold being a
//   percentage of lightness (0 to 100);
// - with dithering, Floyd-Steinberg error diffusion, left to right on
//   every row: 7/16 of a pixel's error to its right, 3/16, 5/16 and 1/16 to
//   the row below, the carried error added in sixteenths, truncated.

export function greyLevels(rgba, width, height) {
  const grey = new Uint8Array(width * height);
  for (let i = 0, p = 0; i < grey.length; i++, p += 4) {
    const luma = Math.floor((299 * rgba[p] + 587 * rgba[p + 1] + 114 * rgba[p + 2] + 500) / 1000);
    const alpha = rgba[p + 3];
    grey[i] = alpha === 255 ? luma : Math.floor((luma * alpha + 255 * (255 - alpha) + 127) / 255);
  }
  return grey;
}

export function packRows(rgba, width, height, method, threshold) {
  const grey = greyLevels(rgba, width, height);
  const limit = threshold * 255;
  const ink = method === "dither" ? ditherInk(grey, width, height, limit)
                                  : grey.map((level) => (level * 100 < limit ? 1 : 0));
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

function ditherInk(grey, width, height, limit) {
  const ink = new Uint8Array(width * height);
  // Error carried into this row and the next, one spare slot at each end.
  let current = new Int32Array(width + 2);
  let next = new Int32Array(width + 2);
  for (let y = 0; y < height; y++) {
    next.fill(0);
    for (let x = 0; x < width; x++) {
      const at = x + 1;
      const value = grey[y * width + x] + Math.trunc(current[at] / 16);
      const black = value * 100 < limit;
      ink[y * width + x] = black ? 1 : 0;
      const error = value - (black ? 0 : 255);
      current[at + 1] += error * 7;
      next[at - 1] += error * 3;
      next[at] += error * 5;
      next[at + 1] += error;
    }
    [current, next] = [next, current];
  }
  return ink;
}
