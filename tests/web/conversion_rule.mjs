// How a picture becomes a 1-plane IMG file, in imgconv and in the page
// alike: the cases both are checked against (page.test.mjs runs each on
// both). The greys are written out, not computed here:
//
//   grey = (299 R + 587 G + 114 B + 500) / 1000, rounded down, then laid
//   over white paper by its alpha: (grey * alpha + 255 * (255 - alpha) + 127) / 255
//
// and a pixel is ink when grey * 100 < threshold * 255.
export const greyCases = [
  // [red, green, blue, alpha], grey
  { rgba: [0, 0, 0, 255], grey: 0 },
  { rgba: [255, 255, 255, 255], grey: 255 },
  { rgba: [255, 0, 0, 255], grey: 76 },
  { rgba: [0, 255, 0, 255], grey: 150 },
  { rgba: [0, 0, 255, 255], grey: 29 },
  { rgba: [128, 128, 128, 255], grey: 128 },
  { rgba: [10, 200, 30, 255], grey: 124 },
  // Transparent pixels are white paper, whatever their colour.
  { rgba: [0, 0, 0, 0], grey: 255 },
  { rgba: [12, 34, 56, 0], grey: 255 },
  // Translucent ones: their grey over the paper, by their own alpha (not
  // a colour rounded through premultiplied alpha first).
  { rgba: [0, 0, 0, 128], grey: 127 },
  { rgba: [0, 0, 0, 1], grey: 254 },
  { rgba: [0, 0, 0, 254], grey: 1 },
  { rgba: [200, 50, 90, 77], grey: 208 },
  { rgba: [90, 90, 90, 200], grey: 126 },
  { rgba: [255, 128, 0, 191], grey: 177 },
  { rgba: [33, 66, 99, 13], grey: 245 },
];

// The resolution recorded when none is asked for: the PNG's pHYs in
// pixels per metre, as dots per inch rounded half up, and 0 without one
// (or with one not in metres), which the file records as 150 dpi. The IMG
// header holds it as micrometres a pixel (words 4 and 5).
export const resolutionCases = [
  { name: "300 dpi", pixelsPerMetre: 11811, micrometres: 85 },
  { name: "96 dpi", pixelsPerMetre: 3780, micrometres: 265 },
  { name: "72 dpi", pixelsPerMetre: 2835, micrometres: 353 },
  { name: "no pHYs", pixelsPerMetre: null, micrometres: 169 },
];
