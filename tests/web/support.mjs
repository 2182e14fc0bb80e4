// What the browser tests share: the page served from the built site
// folder, Debian's chromium driven by playwright-core, and readers for the
// pictures that the command-line tools write.
import { execFileSync } from "node:child_process";
import { accessSync, constants, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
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

export async function newPage(browser, url) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 980, height: 760 } });
  const page = await context.newPage();
  const foreign = [];
  const pageErrors = [];
  await context.route("**/*", (route) => {
    if (route.request().url().startsWith(url) || route.request().url().startsWith("blob:")) {
      return route.continue();
    }
    foreign.push(route.request().url());
    return route.abort();
  });
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.goto(url);
  return { context, page, foreign, pageErrors };
}

export function scratchDir() {
  return mkdtempSync(join(tmpdir(), "imgfilter-web-"));
}

// Opens an IMG file through the page's file picker and waits for the end.
export async function openImg(page, path) {
  await page.evaluate(() => { document.body.dataset.opened = "busy"; });
  await page.setInputFiles("#open-file", path);
  await page.waitForFunction(() => !["busy", "none"].includes(document.body.dataset.opened));
  return page.evaluate(() => document.body.dataset.opened);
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
