// The page's worker: holds the wasm module and its web kernel, so that a
// long decode never blocks the tab (the page can end the worker at any
// time), and turns lines into RGBA strips for the canvas.
//
// Messages in:
//   { type: "open", bytes, modulePalette, maxPixels, maxSide }
//   { type: "convert", width, height, rgba, method, threshold, resolution }
// Messages out:
//   { type: "ready", canSave }
//   { type: "info", info }                    the file was accepted
//   { type: "strip", y, rows, width, pixels } lines y .. y + rows - 1, RGBA
//   { type: "opened", code, stage, lines }    the end of an open: stage is
//                                             "info", "size", "load" or
//                                             "exception" (with text)
//   { type: "converted", code, bytes, width, height }  (code null: text)
//   { type: "failed", text }                  the module could not start
import { ModuleHost, result } from "./module_host.js";
import { packRows } from "./convert.js";

const inputName = "picture.img";
const outputName = "converted.img";
// A strip holds about this many RGBA bytes before it is sent.
const stripBytes = 1 << 20;

const hostReady = fetch(new URL("imgfilter.wasm", import.meta.url))
  .then((response) => {
    if (!response.ok) {
      throw new Error(`imgfilter.wasm: HTTP ${response.status}`);
    }
    return response.arrayBuffer();
  })
  .then((bytes) => ModuleHost.create(bytes));

hostReady.then(
  (host) => postMessage({ type: "ready", canSave: host.canSave }),
  (error) => postMessage({ type: "failed", text: `The module could not be loaded: ${error.message}` }),
);

onmessage = async (event) => {
  const host = await hostReady;
  const message = event.data;
  // A trap in the module or a fault here ends the job with its text; the
  // page then replaces this worker, kernel state and all.
  try {
    if (message.type === "open") {
      openImage(host, message);
    } else if (message.type === "convert") {
      convertImage(host, message);
    }
  } catch (error) {
    const text = `the viewer failed: ${error.message}`;
    postMessage(message.type === "open" ? { type: "opened", stage: "exception", text, lines: 0 }
                                        : { type: "converted", code: null, text });
  }
};

function openImage(host, { bytes, modulePalette, maxPixels, maxSide }) {
  host.kernel.addFile(inputName, new Uint8Array(bytes));
  try {
    const { code, info } = host.info(inputName);
    if (code !== result.ok) {
      postMessage({ type: "opened", code, stage: "info", lines: 0 });
      return;
    }
    postMessage({ type: "info", info });
    if (info.width > maxSide || info.height > maxSide || info.width * info.height > maxPixels) {
      postMessage({ type: "opened", code, stage: "size", lines: 0 });
      return;
    }
    let lines = 0;
    const strip = new Strip(info.width);
    const loaded = host.load(inputName, info, (line, index, _flags, palette) => {
      strip.add(line, index, info.bitsPerPixel, modulePalette, palette);
      lines = index + 1;
      return result.ok;
    });
    strip.flush();
    postMessage({ type: "opened", code: loaded.code, stage: "load", lines });
  } finally {
    host.kernel.removeFile(inputName);
  }
}

function convertImage(host, { width, height, rgba, method, threshold, resolution }) {
  const rows = packRows(new Uint8ClampedArray(rgba), width, height, method, threshold);
  const { code, bytes } = host.save(outputName, width, height, resolution, rows);
  const transfer = bytes ? [bytes.buffer] : [];
  postMessage({ type: "converted", code, bytes, width, height }, transfer);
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

  add(line, index, depth, modulePalette, palette) {
    if (this.rows === 0) {
      this.first = index;
    }
    toRgba(line, this.width, depth, modulePalette, palette,
           this.pixels.subarray(this.rows * this.width * 4));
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

// One delivered line to RGBA. A 1-plane line shows a set bit as black ink
// (the convention of netpbm and FFmpeg) unless the module's own palette is
// asked for, in which a set bit is white; 4- and 8-plane lines are indices
// into the module's palette, whose entries are blue, green, red, 0.
function toRgba(line, width, depth, modulePalette, palette, out) {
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
    if (depth === 1 && !modulePalette) {
      const level = index ? 0 : 255;
      out[o] = out[o + 1] = out[o + 2] = level;
    } else {
      out[o] = palette[4 * index + 2];
      out[o + 1] = palette[4 * index + 1];
      out[o + 2] = palette[4 * index];
    }
    out[o + 3] = 255;
    o += 4;
  }
}
