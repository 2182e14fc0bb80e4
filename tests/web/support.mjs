// What the browser tests share: the page served from the built site
// folder, Debian's chromium driven by playwright-core, and readers for the
// pictures that the command-line tools write.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { accessSync, constants, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { deflateSync, inflateSync } from "node:zlib";
import { delimiter, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serveFolder } from "../../web/serve.mjs";

export const repoRoot = resolve(fileURLToPath(new URL("../..", import.meta.url)));
// The site folder that web/build.sh makes, and the imgconv the native build
// makes; scripts/test-web.sh sets both.
export const siteDir = resolve(repoRoot, process.env.IMGFILTER_WEB_SITE ?? "build/web-wasm/site");
export const imgconvPath = process.env.IMGFILTER_IMGCONV
  ? resolve(repoRoot, process.env.IMGFILTER_IMGCONV)
  : null;

export function findOnPath(names) {
  for (const folder of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of names) {
      const candidate = join(folder, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// The chromium on PATH (or CHROMIUM), headless, with no traffic of its own.
export async function launchBrowser() {
  const executablePath = process.env.CHROMIUM ?? findOnPath(["chromium", "chromium-browser"]);
  if (!executablePath) {
    throw new Error("no chromium on PATH (install Debian's chromium package, or set CHROMIUM)");
  }
  const args = [
    "--headless",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid?.() === 0) {
    args.push("--no-sandbox"); // chromium refuses to start as root without it
  }
  return chromium.launch({ executablePath, args, headless: true });
}

// Serves the site; every request that leaves the site's origin fails the
// page, so the page is seen to fetch nothing from elsewhere.
export async function startSite() {
  const server = await serveFolder(siteDir, 0);
  const url = `http://127.0.0.1:${server.address().port}/`;
  return { server, url };
}

// A tab on the page; foreign, pageErrors and consoleErrors gather what it
// fetched from elsewhere, threw, and logged as errors (failed requests
// among them).
// options: colorScheme "light" or "dark", as the system's scheme would be;
// hasTouch for a touch screen.
export async function newPage(browser, url, viewport = { width: 980, height: 760 }, options = {}) {
  const context = await browser.newContext({ acceptDownloads: true, viewport, colorScheme: "light", ...options });
  const page = await context.newPage();
  const foreign = [];
  const pageErrors = [];
  const consoleErrors = [];
  page.on("console", (message) => {
    if (message.type() === "error") {
      consoleErrors.push(message.text());
    }
  });
  page.on("response", (response) => {
    if (response.status() >= 400) {
      consoleErrors.push(`${response.status()} ${response.url()}`);
    }
  });
  await context.route("**/*", (route) => {
    if (route.request().url().startsWith(url) || route.request().url().startsWith("blob:")) {
      return route.continue();
    }
    foreign.push(route.request().url());
    return route.abort();
  });
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.goto(url);
  return { context, page, foreign, pageErrors, consoleErrors };
}

export function scratchDir() {
  return mkdtempSync(join(tmpdir(), "imgfilter-web-"));
}

// Opens an IMG file through the page's file picker and waits for the end.
// An open under way (a box just ticked opens the file on show again) ends
// first, so that its end is not taken for this one's.
export async function openImg(page, path) {
  await page.waitForFunction(() => document.body.dataset.opened !== "busy");
  await page.evaluate(() => { document.body.dataset.opened = "busy"; });
  await page.setInputFiles("#open-file", path);
  await page.waitForFunction(() => !["busy", "none"].includes(document.body.dataset.opened));
  return page.evaluate(() => document.body.dataset.opened);
}

// Ticks or unticks the box that shows 1-plane pictures in the original
// host's palette, which sits in the explanation of "Read as the original
// host did" (opened first).
export async function setModulePalette(page, on) {
  await page.evaluate(() => { document.querySelector("details.explain").open = true; });
  await page.setChecked("#module-palette", on);
}

// Waits until the converter has no conversion under way (an option just
// changed converts the picture chosen again).
export async function convertSettled(page) {
  await page.waitForFunction(() => document.body.dataset.converted !== "busy");
}

// The canvas as { width, height, rgba }.
export async function canvasPixels(page) {
  const { width, height, data } = await page.evaluate(() => {
    const canvas = document.getElementById("canvas");
    const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width || 1, canvas.height || 1).data;
    let text = "";
    for (let i = 0; i < pixels.length; i += 0x8000) {
      text += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
    }
    return { width: canvas.width, height: canvas.height, data: btoa(text) };
  });
  const rgba = new Uint8Array(Buffer.from(data, "base64"));
  return { width, height, rgba: width && height ? rgba : new Uint8Array(0) };
}

// A binary PNM (P4, P5 or P6, maxval at most 255) as { width, height, rgba }.
export function parsePnm(bytes) {
  let offset = 0;
  const token = () => {
    for (;;) {
      while (/\s/.test(String.fromCharCode(bytes[offset]))) offset++;
      if (bytes[offset] !== 0x23) break;
      while (bytes[offset] !== 0x0a) offset++;
    }
    const start = offset;
    while (!/\s/.test(String.fromCharCode(bytes[offset]))) offset++;
    return Buffer.from(bytes.subarray(start, offset)).toString("latin1");
  };
  const magic = token();
  const width = Number(token());
  const height = Number(token());
  const maxval = magic === "P4" ? 1 : Number(token());
  offset++; // the single white space before the raster
  if (maxval > 255) {
    throw new Error(`PNM maxval ${maxval} is not read here`);
  }
  const scale = (v) => Math.round((v * 255) / maxval);
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      let r, g, b;
      if (magic === "P4") {
        const rowBytes = (width + 7) >> 3;
        const bit = (bytes[offset + y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
        r = g = b = bit ? 0 : 255;
      } else if (magic === "P5") {
        r = g = b = scale(bytes[offset + y * width + x]);
      } else if (magic === "P6") {
        const p = offset + (y * width + x) * 3;
        [r, g, b] = [scale(bytes[p]), scale(bytes[p + 1]), scale(bytes[p + 2])];
      } else {
        throw new Error(`PNM type ${magic} is not read here`);
      }
      rgba.set([r, g, b, 255], o);
    }
  }
  return { width, height, rgba };
}

export function run(command, args, options = {}) {
  return execFileSync(command, args, { maxBuffer: 1 << 28, stdio: ["ignore", "pipe", "pipe"], ...options });
}

// First differing pixel of two pictures, or null when they are equal.
export function firstDifference(have, want) {
  if (have.width !== want.width || have.height !== want.height) {
    return `have ${have.width} x ${have.height}, want ${want.width} x ${want.height}`;
  }
  for (let i = 0; i < want.rgba.length; i++) {
    if (have.rgba[i] !== want.rgba[i]) {
      const pixel = i >> 2;
      const x = pixel % want.width;
      const y = Math.floor(pixel / want.width);
      const at = (p) => Array.from(p.rgba.subarray(pixel * 4, pixel * 4 + 4)).join(",");
      return `pixel (${x}, ${y}): have ${at(have)}, want ${at(want)}`;
    }
  }
  return null;
}

// ---- PNG, read and written here with Node.js's zlib ----------------------

const pngSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) {
    c ^= byte;
    for (let k = 0; k < 8; k++) {
      c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
  }
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), body.length + 4);
  return out;
}

// A PNG of unfiltered rows: { width, height, depth, colourType (0, 2, 3,
// 4, 6), rows (Buffers, packed), palette, transparency, pixelsPerMetre,
// interlaced rows already in pass order when interlaced is set }.
export function writePng({ width, height, depth, colourType, rows, palette, transparency,
                           pixelsPerMetre, interlaced = false }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = depth;
  header[9] = colourType;
  header[12] = interlaced ? 1 : 0;
  const chunks = [pngChunk("IHDR", header)];
  if (palette) {
    chunks.push(pngChunk("PLTE", Buffer.from(palette.flat())));
  }
  if (transparency) {
    chunks.push(pngChunk("tRNS", Buffer.from(transparency)));
  }
  if (pixelsPerMetre) {
    const phys = Buffer.alloc(9);
    phys.writeUInt32BE(pixelsPerMetre, 0);
    phys.writeUInt32BE(pixelsPerMetre, 4);
    phys[8] = 1;
    chunks.push(pngChunk("pHYs", phys));
  }
  const raw = Buffer.concat(rows.map((row) => Buffer.concat([Buffer.from([0]), Buffer.from(row)])));
  chunks.push(pngChunk("IDAT", deflateSync(raw)), pngChunk("IEND", Buffer.alloc(0)));
  return Buffer.concat([pngSignature, ...chunks]);
}

function unpaeth(left, up, upLeft) {
  const p = left + up - upLeft;
  const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
  return a <= b && a <= c ? left : b <= c ? up : upLeft;
}

// A non-interlaced PNG as { chunks: [{ type, data }], header: { width,
// height, depth, colourType }, rows: [Buffer] } with its rows unfiltered,
// so that two files of the same pixels compare equal however they were
// compressed and filtered.
export function readPng(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(pngSignature), "a PNG signature");
  const chunks = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString("latin1");
    chunks.push({ type, data: bytes.subarray(at + 8, at + 8 + length) });
    assert.equal(bytes.readUInt32BE(at + 8 + length), crc32(bytes.subarray(at + 4, at + 8 + length)),
                 `the CRC of ${type}`);
    at += 12 + length;
  }
  const ihdr = chunks[0].data;
  const header = { width: ihdr.readUInt32BE(0), height: ihdr.readUInt32BE(4), depth: ihdr[8],
                   colourType: ihdr[9] };
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[header.colourType];
  const bits = header.depth * channels;
  const rowLength = Math.ceil((header.width * bits) / 8);
  const step = Math.max(1, bits >> 3);
  const data = inflateSync(Buffer.concat(chunks.filter((c) => c.type === "IDAT").map((c) => c.data)));
  const rows = [];
  let previous = Buffer.alloc(rowLength);
  for (let y = 0; y < header.height; y++) {
    const at = y * (rowLength + 1);
    const type = data[at];
    const row = Buffer.alloc(rowLength);
    for (let i = 0; i < rowLength; i++) {
      const left = i >= step ? row[i - step] : 0;
      const up = previous[i];
      const upLeft = i >= step ? previous[i - step] : 0;
      const predicted = [0, left, up, (left + up) >> 1, unpaeth(left, up, upLeft)][type];
      row[i] = (data[at + 1 + i] + predicted) & 0xff;
    }
    rows.push(row);
    previous = row;
  }
  return { chunks, header, rows };
}
