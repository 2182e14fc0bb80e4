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
//   { type: "savePng", partial }              the PNG of the file last read
//                                             whole, or with partial set, of
//                                             the lines read of a file that
//                                             ends part-way, paper below
//   { type: "pngOf", id, bytes, module, modulePalette, maxPixels, maxSide }
//                                             the PNG of another file (for
//                                             "Save all"), nothing drawn
//   { type: "thumb", id, bytes, module, modulePalette, side, maxPixels,
//     maxSide }                               a picture at most `side`
//                                             pixels a side, nothing drawn
//   { type: "saveImg" }                       the same pixels as an IMG file,
//                                             at the lines' depth, through
//                                             the module that read them
//   { type: "convert", sourceId, bytes, module, depth, method, threshold,
//     invert, resolution, maxPixels, maxSide }
//                                             bytes: a PNG or JPEG file,
//                                             decoded once for each sourceId;
//                                             depth: "auto", or 1, 2, 4, 8,
//                                             24 (method, threshold and
//                                             invert apply at 1); resolution null:
//                                             the picture's own (PNG pHYs,
//                                             else 0)
// Messages out:
//   { type: "ready", canSave }
//   { type: "info", info, header }            the file was accepted; header:
//                                             its header described (null:
//                                             not known)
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
//   { type: "png", bytes }                    (bytes null: no such file read)
//   { type: "pngOf", id, bytes, code, stage, lines, cause, width, height }
//                                             bytes null: the rest say why,
//                                             as "opened" does
//   { type: "thumb", id, width, height, pixels }
//                                             RGBA; pixels null: not read
//   { type: "img", code, bytes, depth, module }
//                                             (code null: no file read whole)
//   { type: "converted", code, bytes, width, height, depth, colours, preview }
//                                             preview: { width, height,
//                                             pixels } the written file read
//                                             back, RGBA; colours: the palette's (null
//                                             without one); code null: text,
//                                             or refused: { colours, depth }
//                                             for a depth too small
//   { type: "failed", text }                  the module could not start
import { ModuleHost } from "./module_host.js";
import { depthRule, PaletteEntry, result } from "./records.js";
import { packRows } from "./convert.js";
import { endsPartWay } from "./messages.js";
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
      const bytes = await lastReadPng(message.partial);
      postMessage({ type: "png", bytes }, bytes ? [bytes.buffer] : []);
    } else if (message.type === "pngOf") {
      const answer = { type: "pngOf", id: message.id, ...await pngOf(hosts, message) };
      postMessage(answer, answer.bytes ? [answer.bytes.buffer] : []);
    } else if (message.type === "thumb") {
      const answer = { type: "thumb", id: message.id, ...thumbnail(hosts, message) };
      postMessage(answer, answer.pixels ? [answer.pixels.buffer] : []);
    } else if (message.type === "saveImg") {
      const saved = lastRead?.whole ? saveRead(hosts, lastRead) : { code: null, bytes: null };
      postMessage({ type: "img", ...saved }, saved.bytes ? [saved.bytes.buffer] : []);
    } else if (message.type === "convert") {
      await convertImage(hosts, message);
    }
  } catch (error) {
    const text = `the viewer failed: ${error.message}`;
    const answers = {
      open: { type: "opened", stage: "exception", text, lines: 0 },
      savePng: { type: "png", bytes: null, text },
      pngOf: { type: "pngOf", id: message.id, bytes: null, text },
      thumb: { type: "thumb", id: message.id, pixels: null },
      saveImg: { type: "img", code: null, bytes: null, text },
      convert: { type: "converted", code: null, text, exception: true },
    };
    postMessage(answers[message.type]);
  }
};

// The file last read, for "Save as PNG" and "Save as IMG": { lines
// (ReadLines), module, whole }, whole false for a file that ends part-way
// after some lines (saved as PNG with paper below them only when asked).
let lastRead = null;

async function lastReadPng(partial) {
  if (!lastRead || lastRead.whole === Boolean(partial)) {
    return null;
  }
  return lastRead.lines.encodePng();
}

// Reads `file` (a Uint8Array) with `module`, handing each line to
// sink.line(line, index, palette) after sink.start(info) (which may say
// false to read no lines). Gives { code, stage, info, lines, cause } as
// the "opened" message has them.
function readImage(hosts, file, module, sink) {
  const host = hosts[module];
  host.kernel.addFile(inputName, file);
  try {
    const { code, info } = host.info(inputName);
    if (code !== result.fltOk) {
      const cause = module === "exact" ? hosts.facts.exactInfoFailure(file, code) : null;
      return { code, stage: "info", info: null, lines: 0, cause };
    }
    if (!sink.start(info)) {
      return { code, stage: "size", info, lines: 0, cause: null };
    }
    let lines = 0;
    const loaded = host.load(inputName, info, (line, index, _flags, palette) => {
      sink.line(line, index, palette);
      lines = index + 1;
      return result.fltOk;
    });
    const cause = module === "exact" && loaded.code !== result.fltOk
      ? hosts.facts.exactLoadFailure(file, loaded.code) : null;
    return { code: loaded.code, stage: "load", info, lines, cause };
  } finally {
    host.kernel.removeFile(inputName);
  }
}

// True when a picture of `info`'s size may be drawn.
function drawable(info, maxPixels, maxSide) {
  return info.width <= maxSide && info.height <= maxSide && info.width * info.height <= maxPixels;
}

// A sink that gathers the lines for a PNG, and hands them on to `next`
// (the strips for the canvas, a thumbnail) when given.
class LinesSink {
  constructor(module, modulePalette, canRead, next = null) {
    Object.assign(this, { canRead, next, read: null });
    this.draw = { depth: 0, onePlane: onePlaneColours(module, modulePalette) };
  }

  start(info) {
    if (!this.canRead(info)) {
      return false;
    }
    this.draw.depth = info.bitsPerPixel;
    this.read = new ReadLines(info.width, info.height, info.bitsPerPixel, info.xResolution, info.yResolution);
    return this.next ? this.next.start(info) : true;
  }

  line(line, index, palette) {
    if (index === 0) {
      this.read.setColours(drawnColours(this.draw, palette));
    }
    this.read.add(line);
    this.next?.line(line, index, palette, this.draw);
  }
}

// The strips of RGBA lines the page draws as they arrive.
class CanvasSink {
  start(info) {
    this.strip = new Strip(info.width);
    return true;
  }

  line(line, index, palette, draw) {
    if (index === 0) {
      postMessage({ type: "bitmap", ...describePalette(palette) });
    }
    this.strip.add(line, index, draw, palette);
  }

  flush() {
    this.strip?.flush();
  }
}

function openImage(hosts, { bytes, module, modulePalette, maxPixels, maxSide }) {
  lastRead = null;
  const canvas = new CanvasSink();
  const sink = new LinesSink(module, modulePalette, (info) => drawable(info, maxPixels, maxSide), canvas);
  // The page describes a file whose header it takes, drawn or not.
  const file = new Uint8Array(bytes);
  const described = {
    start: (info) => {
      postMessage({ type: "info", info, header: hosts.facts.headerText(file) });
      return sink.start(info);
    },
    line: (...args) => sink.line(...args),
  };
  const { code, stage, info, lines, cause } = readImage(hosts, file, module, described);
  canvas.flush();
  const whole = code === result.fltOk && lines === info?.height;
  if (stage === "load" && lines > 0 && (whole || endsPartWay(code))) {
    lastRead = { lines: sink.read, module, whole };
  }
  postMessage({ type: "opened", code, stage, lines, cause });
}

// The PNG of a file read whole, for "Save all as PNG": { bytes } or
// { bytes: null, stage, code, lines, height, cause } for the page's words.
async function pngOf(hosts, { bytes, module, modulePalette, maxPixels, maxSide }) {
  const sink = new LinesSink(module, modulePalette, (info) => drawable(info, maxPixels, maxSide));
  const { code, stage, info, lines, cause } = readImage(hosts, new Uint8Array(bytes), module, sink);
  if (stage === "load" && code === result.fltOk && lines === info.height && lines > 0) {
    return { bytes: await sink.read.encodePng() };
  }
  return { bytes: null, code, stage, lines, cause, width: info?.width ?? 0, height: info?.height ?? 0 };
}

// The picture of a file shrunk to at most `side` pixels a side by taking
// the nearest pixel (what lines were read, the rest transparent).
function thumbnail(hosts, { bytes, module, modulePalette, side, maxPixels, maxSide }) {
  const thumb = new ThumbnailSink(side);
  const sink = new LinesSink(module, modulePalette, (info) => drawable(info, maxPixels, maxSide), thumb);
  const { stage, lines } = readImage(hosts, new Uint8Array(bytes), module, sink);
  if (stage !== "load" || lines === 0) {
    return { pixels: null };
  }
  return { width: thumb.width, height: thumb.height, pixels: thumb.pixels };
}

// Keeps the lines and columns of a picture that a thumbnail of at most
// `side` pixels a side shows.
class ThumbnailSink {
  constructor(side) {
    this.side = side;
  }

  start(info) {
    const scale = Math.min(1, this.side / Math.max(info.width, info.height, 1));
    this.width = Math.max(1, Math.round(info.width * scale));
    this.height = Math.max(1, Math.round(info.height * scale));
    this.sourceWidth = info.width;
    this.scale = scale;
    this.pixels = new Uint8ClampedArray(this.width * this.height * 4);
    this.row = new Uint8ClampedArray(info.width * 4);
    this.next = 0; // the next thumbnail row to fill
    return info.width > 0 && info.height > 0;
  }

  line(line, index, palette, draw) {
    while (this.next < this.height && Math.floor(this.next / this.scale) <= index) {
      if (Math.floor(this.next / this.scale) === index) {
        toRgba(line, this.sourceWidth, draw, palette, this.row);
        for (let x = 0; x < this.width; x++) {
          const from = Math.min(this.sourceWidth - 1, Math.floor(x / this.scale)) * 4;
          this.pixels.set(this.row.subarray(from, from + 4), (this.next * this.width + x) * 4);
        }
      }
      this.next++;
    }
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

// The picture last decoded for conversion, kept while the options
// change: { sourceId, picture }.
let convertSource = null;

async function sourcePicture(sourceId, bytes, maxPixels, maxSide) {
  if (convertSource?.sourceId !== sourceId) {
    convertSource = null;
    convertSource = { sourceId, picture: await decodePicture(new Uint8Array(bytes), maxPixels, maxSide) };
  }
  return convertSource.picture;
}

async function convertImage(hosts, { sourceId, bytes, module, depth, method, threshold, invert, resolution,
                                     maxPixels, maxSide }) {
  let picture;
  try {
    picture = await sourcePicture(sourceId, bytes, maxPixels, maxSide);
  } catch (error) {
    if (!(error instanceof ConvertFailure || error instanceof PngError)) {
      throw error;
    }
    postMessage({ type: "converted", code: null, text: error.message });
    return;
  }
  const { width, height, dpi } = picture;
  const plan = depth === 1 ? inkPlan(picture, method, threshold, invert)
                           : planColourSave(hosts.depthRule, picture, depth);
  if (plan.refused) {
    postMessage({ type: "converted", code: null, refused: plan.refused });
    return;
  }
  const saved = {
    width, height, depth: plan.depth,
    rowBytes: hosts.depthRule.savedRowBytes(plan.depth, width),
    palette: plan.palette, polarity: plan.polarity ?? 0, resolution: resolution ?? dpi,
  };
  const { code, bytes: img } = hosts[module].save(outputName, saved, plan.rowAt);
  const preview = code === result.fltOk ? readBack(hosts, img, module) : null;
  const transfer = [img?.buffer, preview?.pixels.buffer].filter(Boolean);
  postMessage({ type: "converted", code, bytes: img, width, height, depth: plan.depth,
                colours: plan.colours, preview }, transfer);
}

// The IMG file just written, read back by the module that wrote it as the
// page draws files: { width, height, pixels (RGBA) }, or null.
function readBack(hosts, img, module) {
  const picture = new PictureSink();
  const sink = new LinesSink(module, false, () => true, picture);
  const { code } = readImage(hosts, img, module, sink);
  return code === result.fltOk ? picture.result() : null;
}

// A whole picture's RGBA.
class PictureSink {
  start(info) {
    Object.assign(this, { width: info.width, height: info.height });
    this.pixels = new Uint8ClampedArray(info.width * info.height * 4);
    return true;
  }

  line(line, index, palette, draw) {
    toRgba(line, this.width, draw, palette, this.pixels.subarray(index * this.width * 4));
  }

  result() {
    return { width: this.width, height: this.height, pixels: this.pixels };
  }
}

// A picture's ink by the threshold or dithering, 1 bit a pixel, a set bit
// black, in the plain header (no palette), as imgconv encode --depth 1;
// inverted, the module complements the rows (polarity 1), so that the set
// bits are the light pixels, as imgconv encode --invert.
function inkPlan({ width, height, rgba }, method, threshold, invert) {
  const rows = packRows(rgba, width, height, method, threshold);
  return { depth: 1, palette: null, colours: null, polarity: invert ? 1 : 0, rowAt: (y) => rows[y] };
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
