// The page's worker: holds the two wasm modules and their web kernels, so
// that a long decode never blocks the tab (the page can end the worker at
// any time), and turns lines into RGBA strips for the canvas.
//
// The modules are the same filter with two reading profiles: "complete"
// (imgfilter-complete.wasm) reads the format's variants, "exact"
// (imgfilter.wasm) reads as the module's original host knows it. The
// complete module saves 1, 2, 4, 8 and 24 bits a pixel, the exact one 1;
// saves and conversions go through the module the page chose. Beside them,
// imgfilter-facts.wasm names what the exact module does not read, and
// holds the depth rule of a save in colour.
//
// Messages in:
//   { type: "open", bytes, module, modulePalette, maxPixels, maxSide }
//                                             module: "complete" or "exact"
//   { type: "savePng" }                       the PNG of the file last read
//                                             whole
//   { type: "saveImg" }                       the same pixels as an IMG file,
//                                             at the lines' depth, through
//                                             the module that read them
//   { type: "convert", bytes, module, depth, method, threshold, resolution,
//     maxPixels, maxSide }
//                                             bytes: a PNG or JPEG file;
//                                             depth: "auto", or 1, 2, 4, 8,
//                                             24 (method and threshold
//                                             apply at 1); resolution null:
//                                             the picture's own (PNG pHYs,
//                                             else 0)
// Messages out:
//   { type: "ready", canSave }
//   { type: "info", info }                    the file was accepted
//   { type: "bitmap", colours, grey }         the palette the module made:
//                                             its size (0: true colour),
//                                             and whether all of it is grey
//   { type: "strip", y, rows, width, pixels } lines y .. y + rows - 1, RGBA
//   { type: "opened", code, stage, lines, cause }
//                                             the end of an open: stage is
//                                             "info", "size", "load" or
//                                             "exception" (with text);
//                                             cause: the words for what keeps
//                                             the exact module from reading
//                                             the file (null: none)
//   { type: "png", bytes }                    (bytes null: no file read whole)
//   { type: "img", code, bytes, depth, module }
//                                             (code null: no file read whole)
//   { type: "converted", code, bytes, width, height, depth, colours }
//                                             colours: the palette's (null
//                                             without one); code null: text,
//                                             or refused: { colours, depth }
//                                             for a depth too small
//   { type: "failed", text }                  the module could not start
import { ModuleHost } from "./module_host.js";
import { depthRule, PaletteEntry, result } from "./records.js";
import { packRows } from "./convert.js";
import { DepthRule, planColourSave } from "./depth_rule.js";
import { FileFacts } from "./file_facts.js";
import { decodePng, PngError, readPngHeader } from "./png_codec.js";
import { coloursInUse, ReadLines } from "./save_png.js";

const inputName = "picture.img";
const outputName = "converted.img";
// A strip holds about this many RGBA bytes before it is sent.
const stripBytes = 1 << 20;
const moduleFiles = { complete: "imgfilter-complete.wasm", exact: "imgfilter.wasm" };
const factsFile = "imgfilter-facts.wasm";

async function fetchWasm(file) {
  const response = await fetch(new URL(file, import.meta.url));
  if (!response.ok) {
    throw new Error(`${file}: HTTP ${response.status}`);
  }
  return response.arrayBuffer();
}

const startHost = async (file) => ModuleHost.create(await fetchWasm(file));

// The facts wasm imports nothing; both readings of it share one instance.
async function startFacts(file) {
  const { instance } = await WebAssembly.instantiate(await fetchWasm(file), {});
  return { facts: new FileFacts(instance.exports), depthRule: new DepthRule(instance.exports) };
}

const hostsReady = Promise.all([
  startHost(moduleFiles.complete),
  startHost(moduleFiles.exact),
  startFacts(factsFile),
]).then(([complete, exact, facts]) => ({ complete, exact, ...facts }));

hostsReady.then(
  (hosts) => postMessage({ type: "ready", canSave: hosts.exact.canSave }),
  (error) => postMessage({ type: "failed", text: `The module could not be loaded: ${error.message}` }),
);

onmessage = async (event) => {
  const hosts = await hostsReady;
  const message = event.data;
  // A trap in the module or a fault here ends the job with its text; the
  // page then replaces this worker, kernel state and all.
  try {
    if (message.type === "open") {
      openImage(hosts, message);
    } else if (message.type === "savePng") {
      const bytes = lastRead ? await lastRead.lines.encodePng() : null;
      postMessage({ type: "png", bytes }, bytes ? [bytes.buffer] : []);
    } else if (message.type === "saveImg") {
      const saved = lastRead ? saveRead(hosts, lastRead) : { code: null, bytes: null };
      postMessage({ type: "img", ...saved }, saved.bytes ? [saved.bytes.buffer] : []);
    } else if (message.type === "convert") {
      await convertImage(hosts, message);
    }
  } catch (error) {
    const text = `the viewer failed: ${error.message}`;
    const answers = {
      open: { type: "opened", stage: "exception", text, lines: 0 },
      savePng: { type: "png", bytes: null, text },
      saveImg: { type: "img", code: null, bytes: null, text },
      convert: { type: "converted", code: null, text, exception: true },
    };
    postMessage(answers[message.type]);
  }
};

// The file last read whole, for "Save as PNG" and "Save as IMG": { lines
// (ReadLines), module }.
let lastRead = null;

function openImage(hosts, { bytes, module, modulePalette, maxPixels, maxSide }) {
  lastRead = null;
  const host = hosts[module];
  const file = new Uint8Array(bytes);
  host.kernel.addFile(inputName, file);
  try {
    const { code, info } = host.info(inputName);
    if (code !== result.fltOk) {
      const cause = module === "exact" ? hosts.facts.exactInfoFailure(file, code) : null;
      postMessage({ type: "opened", code, stage: "info", lines: 0, cause });
      return;
    }
    postMessage({ type: "info", info });
    if (info.width > maxSide || info.height > maxSide || info.width * info.height > maxPixels) {
      postMessage({ type: "opened", code, stage: "size", lines: 0 });
      return;
    }
    let lines = 0;
    const strip = new Strip(info.width);
    const draw = { depth: info.bitsPerPixel, onePlane: onePlaneColours(module, modulePalette) };
    const read = new ReadLines(info.width, info.height, info.bitsPerPixel, info.xResolution, info.yResolution);
    const loaded = host.load(inputName, info, (line, index, _flags, palette) => {
      if (lines === 0) {
        postMessage({ type: "bitmap", ...describePalette(palette) });
        read.setColours(drawnColours(draw, palette));
      }
      strip.add(line, index, draw, palette);
      read.add(line);
      lines = index + 1;
      return result.fltOk;
    });
    strip.flush();
    if (loaded.code === result.fltOk && lines === info.height && lines > 0) {
      lastRead = { lines: read, module };
    }
    const cause = module === "exact" && loaded.code !== result.fltOk
      ? hosts.facts.exactLoadFailure(file, loaded.code) : null;
    postMessage({ type: "opened", code: loaded.code, stage: "load", lines, cause });
  } finally {
    host.kernel.removeFile(inputName);
  }
}

function describePalette(palette) {
  if (!palette) {
    return { colours: 0, grey: false };
  }
  let grey = true;
  const { blue, green, red, size } = PaletteEntry;
  for (let i = 0; i < palette.length; i += size) {
    grey &&= palette[i + blue] === palette[i + green] && palette[i + green] === palette[i + red];
  }
  return { colours: palette.length / size, grey };
}

// A picture that cannot be converted, in imgconv's words where it has them.
class ConvertFailure extends Error {}

// The file read whole saved back through the module that read it, with
// the pixels the page shows: the lines as delivered, at their depth, with
// the colours they are drawn in (at 1 plane ink on paper, or the other way
// round, which the plain header says with the module complementing the
// rows; any other two colours go into the header's palette).
function saveRead(hosts, { lines, module }) {
  const { width, height, lineDepth: depth, colours } = lines;
  const trueColour = depth === depthRule.trueColourDepth;
  const picture = {
    width, height, depth,
    rowBytes: hosts.depthRule.savedRowBytes(depth, width),
    palette: trueColour ? null : paletteEntries(colours),
    polarity: depth === 1 && isSetBitWhite(colours) ? 1 : 0,
    resolution: lines.xDpi,
  };
  const { code, bytes } = hosts[module].save(outputName, picture, (y) => lines.lines[y]);
  return { code, bytes, depth, module };
}

// True for 1-plane colours that show a set bit white on black.
function isSetBitWhite(colours) {
  const [first, second] = colours.map((colour) => colour.join(","));
  return first === "0,0,0" && second === "255,255,255";
}

// [[r, g, b], ...] as PaletteEntry records.
function paletteEntries(colours) {
  const { blue, green, red, size } = PaletteEntry;
  const entries = new Uint8Array(colours.length * size);
  colours.forEach(([r, g, b], i) => {
    entries[i * size + red] = r;
    entries[i * size + green] = g;
    entries[i * size + blue] = b;
  });
  return entries;
}

async function convertImage(hosts, { bytes, module, depth, method, threshold, resolution, maxPixels, maxSide }) {
  let picture;
  try {
    picture = await decodePicture(new Uint8Array(bytes), maxPixels, maxSide);
  } catch (error) {
    if (!(error instanceof ConvertFailure || error instanceof PngError)) {
      throw error;
    }
    postMessage({ type: "converted", code: null, text: error.message });
    return;
  }
  const { width, height, rgba, dpi } = picture;
  const plan = depth === 1 ? inkPlan(picture, method, threshold)
                           : planColourSave(hosts.depthRule, picture, depth);
  if (plan.refused) {
    postMessage({ type: "converted", code: null, refused: plan.refused });
    return;
  }
  const saved = {
    width, height, depth: plan.depth,
    rowBytes: hosts.depthRule.savedRowBytes(plan.depth, width),
    palette: plan.palette, polarity: 0, resolution: resolution ?? dpi,
  };
  const { code, bytes: img } = hosts[module].save(outputName, saved, plan.rowAt);
  const transfer = img ? [img.buffer] : [];
  postMessage({ type: "converted", code, bytes: img, width, height, depth: plan.depth,
                colours: plan.colours }, transfer);
}

// A picture's ink by the threshold or dithering, 1 bit a pixel, a set bit
// black, in the plain header (no palette), as imgconv encode --depth 1.
function inkPlan({ width, height, rgba }, method, threshold) {
  const rows = packRows(rgba, width, height, method, threshold);
  return { depth: 1, palette: null, colours: null, rowAt: (y) => rows[y] };
}

// { width, height, rgba, dpi } of a PNG (read here, as imgconv reads it)
// or of a JPEG (decoded by the browser; it has no alpha, and its
// resolution is not taken). The size is checked before the pixels are
// decoded.
async function decodePicture(bytes, maxPixels, maxSide) {
  if (bytes[0] === 0x89 && bytes[1] === 0x50) {
    const { width, height } = readPngHeader(bytes);
    checkConvertSize(width, height, maxPixels, maxSide);
    return decodePng(bytes);
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes]), { colorSpaceConversion: "none" });
  } catch {
    throw new ConvertFailure("the browser cannot decode this file as a PNG or JPEG picture");
  }
  const { width, height } = bitmap;
  try {
    checkConvertSize(width, height, maxPixels, maxSide);
    const scratch = new OffscreenCanvas(width, height);
    const context = scratch.getContext("2d", { colorSpace: "srgb" });
    context.drawImage(bitmap, 0, 0);
    return { width, height, rgba: context.getImageData(0, 0, width, height).data, dpi: 0 };
  } finally {
    bitmap.close();
  }
}

function checkConvertSize(width, height, maxPixels, maxSide) {
  if (width > maxSide || height > maxSide) {
    throw new ConvertFailure(`${width} x ${height} pixels is too large for an IMG file ` +
                             `(at most ${maxSide} x ${maxSide})`);
  }
  if (width * height > maxPixels) {
    throw new ConvertFailure(`${width} x ${height} pixels is too large to convert here ` +
                             `(at most ${maxPixels} pixels)`);
  }
}

// The colours the page draws a line's indices in, [[r, g, b], ...], for the
// saved PNG: the module's palette, or for 1-plane lines drawn by the ink
// rule black ink on white paper (set bit white with "white"). True colour
// has none.
function drawnColours({ depth, onePlane }, palette) {
  if (depth === 24) {
    return [];
  }
  if (depth === 1 && onePlane !== "palette") {
    return onePlane === "white" ? [[0, 0, 0], [255, 255, 255]] : [[255, 255, 255], [0, 0, 0]];
  }
  const { blue, green, red, size } = PaletteEntry;
  const entries = [];
  for (let i = 0; palette && i < palette.length; i += size) {
    entries.push([palette[i + red], palette[i + green], palette[i + blue]]);
  }
  return coloursInUse(depth, entries);
}

// Lines gathered into RGBA strips, sent whole to the page.
class Strip {
  constructor(width) {
    this.width = width;
    this.capacity = Math.max(1, Math.floor(stripBytes / Math.max(1, width * 4)));
    this.start();
  }

  start() {
    this.pixels = new Uint8ClampedArray(this.width * 4 * this.capacity);
    this.first = -1;
    this.rows = 0;
  }

  add(line, index, draw, palette) {
    if (this.rows === 0) {
      this.first = index;
    }
    toRgba(line, this.width, draw, palette, this.pixels.subarray(this.rows * this.width * 4));
    this.rows++;
    if (this.rows === this.capacity) {
      this.flush();
    }
  }

  flush() {
    if (this.rows === 0 || this.width === 0) {
      this.start();
      return; // a line of no pixels draws nothing
    }
    const used = this.pixels.slice(0, this.rows * this.width * 4);
    postMessage({ type: "strip", y: this.first, rows: this.rows, width: this.width,
                  pixels: used.buffer }, [used.buffer]);
    this.start();
  }
}

// How a 1-plane line is drawn:
//   "ink"      a set bit black, the convention of GEM files, netpbm and
//              FFmpeg (the exact module by default);
//   "palette"  the module's palette: the exact module's own (set bit
//              white), or the complete module's, which is the file's or
//              else ink;
//   "white"    a set bit white, clear bits black, as the exact module's own
//              palette has them (the complete module with the box ticked).
function onePlaneColours(module, modulePalette) {
  if (module === "exact") {
    return modulePalette ? "palette" : "ink";
  }
  return modulePalette ? "white" : "palette";
}

// One delivered line to RGBA. 4- and 8-bit lines are indices into the
// module's palette of PaletteEntry records; a 24-bit line
// holds red, green and blue of every pixel.
function toRgba(line, width, { depth, onePlane }, palette, out) {
  if (depth === 24) {
    for (let x = 0, i = 0, o = 0; x < width; x++, i += 3, o += 4) {
      out[o] = line[i];
      out[o + 1] = line[i + 1];
      out[o + 2] = line[i + 2];
      out[o + 3] = 255;
    }
    return;
  }
  let o = 0;
  for (let x = 0; x < width; x++) {
    let index;
    if (depth === 1) {
      index = (line[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (depth === 4) {
      index = (x & 1) === 0 ? line[x >> 1] >> 4 : line[x >> 1] & 15;
    } else {
      index = line[x];
    }
    if (depth === 1 && onePlane !== "palette") {
      const level = (index === 1) === (onePlane === "white") ? 255 : 0;
      out[o] = out[o + 1] = out[o + 2] = level;
    } else {
      const entry = PaletteEntry.size * index;
      out[o] = palette[entry + PaletteEntry.red];
      out[o + 1] = palette[entry + PaletteEntry.green];
      out[o + 2] = palette[entry + PaletteEntry.blue];
    }
    out[o + 3] = 255;
    o += 4;
  }
}
