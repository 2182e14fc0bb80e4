// The IMG page in a real browser: Debian's chromium, headless, driven by
// playwright-core, against the built site served on the loopback address.
// The command-line tools are the references: imgconv (the project's own
// host of the native module) and netpbm's gemtopnm, pngtopnm and friends,
// run as black boxes.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { dirname, join, resolve } from "node:path";
import { greyCases, resolutionCases } from "./conversion_rule.mjs";
import {
  canvasPixels,
  firstDifference,
  imgconvPath,
  launchBrowser,
  newPage,
  openImg,
  parsePnm,
  readPng,
  repoRoot,
  run,
  scratchDir,
  setModulePalette,
  startSite,
  convertSettled,
  writePng,
} from "./support.mjs";

const samplesDir = resolve(repoRoot, process.env.IMGFILTER_SAMPLES ?? "samples");
const variantsDir = resolve(repoRoot, "tests/fixtures/variants");
const work = scratchDir();
// The screenshots at desktop and phone width, to look at.
const screenshotsDir = resolve(repoRoot, process.env.IMGFILTER_WEB_SCREENSHOTS ?? "build/web-screenshots");

function samples() {
  return readdirSync(samplesDir)
    .filter((name) => name.toLowerCase().endsWith(".img"))
    .sort()
    .map((name) => join(samplesDir, name));
}

// A picture as imgconv decodes it (PNM on standard output).
function imgconvPixels(path, options = []) {
  return parsePnm(run(imgconvPath, ["decode", ...options, path, "-"]));
}

// imgconv's error line for a file it cannot read, without the program name
// and file name that it starts with.
function imgconvError(path) {
  try {
    run(imgconvPath, ["decode", path, "-"]);
  } catch (error) {
    return error.stderr.toString();
  }
  throw new Error(`imgconv accepted ${path}`);
}

function pbm(width, height, ink) {
  const rowBytes = (width + 7) >> 3;
  const raster = Buffer.alloc(rowBytes * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (ink(x, y)) {
        raster[y * rowBytes + (x >> 3)] |= 0x80 >> (x & 7);
      }
    }
  }
  return Buffer.concat([Buffer.from(`P4\n${width} ${height}\n`), raster]);
}

// An RGB PNG of `count` colours, pixel i of colour i % count, 40 x 25 pixels
// (1000): { path, pixels } with the pixels as parsePnm gives them.
function colourPng(name, count) {
  const [width, height] = [40, 25];
  // Distinct for every i below 1000; 0 and 1 are not black and white.
  const colourOf = (i) => [i % 10 * 25 + 5, Math.floor(i / 10) % 10 * 25, Math.floor(i / 100) * 25];
  const rgba = new Uint8Array(width * height * 4);
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = [];
    for (let x = 0; x < width; x++) {
      const colour = colourOf((y * width + x) % count);
      row.push(...colour);
      rgba.set([...colour, 255], (y * width + x) * 4);
    }
    rows.push(Buffer.from(row));
  }
  const path = writeFile(name, writePng({ width, height, depth: 8, colourType: 2, rows }));
  return { path, pixels: { width, height, rgba } };
}

// A palette PNG of five colours, darkest first (the depth rule's own
// order would be lightest first), 8 x 3 pixels.
function palettePng() {
  const palette = [[0, 0, 90], [200, 0, 0], [0, 160, 0], [240, 240, 0], [250, 250, 250]];
  const rows = [0, 1, 2].map((y) => Buffer.from([...Array(8).keys()].map((x) => (x + y) % 5)));
  return writeFile("palette-5.png", writePng({ width: 8, height: 3, depth: 8, colourType: 3, palette, rows }));
}

// The IMG file imgconv encode writes for a picture with `flags`.
function imgconvEncode(path, flags) {
  const out = join(work, "imgconv-encoded.img");
  run(imgconvPath, ["encode", ...flags, path, out]);
  return readFileSync(out);
}

function writeFile(name, bytes) {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
}

// A picture 1920 pixels wide, wider than any window here: 1920 x 1080 in
// 16 colours (4 planes), bands and diagonals, written by imgconv.
function widePicture() {
  const path = join(work, "wide-1920.img");
  if (!existsSync(path)) {
    const [width, height] = [1920, 1080];
    const colours = [...Array(16).keys()].map((i) => [(i & 1) * 255, ((i >> 1) & 1) * 200, ((i >> 2) & 1) * 255 - (i >> 3) * 60]
      .map((v) => Math.max(0, v)));
    const rows = [];
    for (let y = 0; y < height; y++) {
      const row = [];
      for (let x = 0; x < width; x++) {
        row.push(...colours[y < height / 2 ? (x >> 7) & 15 : ((x + y) >> 5) & 15]);
      }
      rows.push(Buffer.from(row));
    }
    const png = writeFile("wide-1920.png", writePng({ width, height, depth: 8, colourType: 2, rows }));
    run(imgconvPath, ["encode", png, path]);
  }
  return path;
}

// The 4-plane XIMG sample cut short: the file's first half, 64 lines high.
function truncatedColourPicture() {
  const [sample] = samples().filter((name) => /ximg/i.test(name));
  const whole = readFileSync(sample);
  return writeFile("cut-colours.img", whole.subarray(0, whole.length >> 1));
}

// Drops `paths` on the element `selector` finds, as files dragged there.
async function dropFiles(page, selector, paths) {
  const files = paths.map((path) => ({ name: path.split("/").pop(), content: [...readFileSync(path)] }));
  await page.evaluate(([target, dropped]) => {
    const transfer = new DataTransfer();
    for (const { name, content } of dropped) {
      transfer.items.add(new File([new Uint8Array(content)], name, { type: "application/octet-stream" }));
    }
    document.querySelector(target).dispatchEvent(
      new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, [selector, files]);
}

describe("the IMG page", () => {
  let browser;
  let site;
  let tab;

  before(async () => {
    assert.ok(imgconvPath, "IMGFILTER_IMGCONV names the imgconv to compare with");
    browser = await launchBrowser();
    site = await startSite();
    tab = await newPage(browser, site.url);
    await tab.page.waitForFunction(() => document.getElementById("error").hidden);
  });

  after(async () => {
    assert.deepEqual(tab?.foreign ?? [], [], "the page fetched nothing from elsewhere");
    assert.deepEqual(tab?.pageErrors ?? [], [], "the page threw no error");
    assert.deepEqual(tab?.consoleErrors ?? [], [], "the console showed no error");
    await browser?.close();
    site?.server.close();
  });

  // Runs body(view) in a tab of its own (newPage's viewport and options),
  // which must end with nothing fetched from elsewhere, thrown or logged as
  // an error; the tab is closed on every way out.
  async function inFreshTab(viewport, options, body) {
    const view = await newPage(browser, site.url, viewport, options);
    try {
      await body(view);
      assert.deepEqual([view.pageErrors, view.consoleErrors, view.foreign], [[], [], []]);
    } finally {
      await view.context.close();
    }
  }

  test("draws every bundled sample as imgconv decodes it, with what fltInfo reports", async () => {
    const files = samples();
    assert.ok(files.length >= 3, `samples/ holds ${files.length} IMG files`);
    // The header is described where the facts wasm has the description.
    const describesHeaders = await tab.page.evaluate(async () => {
      const { instance } = await WebAssembly.instantiate(await (await fetch("imgfilter-facts.wasm")).arrayBuffer(), {});
      return typeof instance.exports.headerText === "function";
    });
    for (const path of files) {
      const state = await openImg(tab.page, path);
      const reference = imgconvPixels(path);
      assert.equal(state, "ok", `${path}: ${await tab.page.textContent("#error")}`);
      const [info] = JSON.parse(run(imgconvPath, ["info", "--json", path]).toString());
      const shown = await tab.page.$$eval("#info dd", (cells) => cells.map((cell) => cell.textContent));
      assert.deepEqual(shown.slice(1, 6), [
        `${info.width} × ${info.height} pixels`,
        `${info.bitsPerPixel} bit${info.bitsPerPixel === 1 ? "" : "s"} per pixel ` +
          `(${{ 1: "2 colours", 4: "16 colours", 8: "256 grey levels" }[info.bitsPerPixel]})`,
        `${info.xResolution} × ${info.yResolution} dpi`,
        info.compression,
        `${info.sizeInBytes}`,
      ], path);
      // The line under the picture: its size, depth, resolution and header.
      const header = info.header === "plain" ? `plain ${info.headerWords}-word header`
                                             : `${info.headerWords}-word ${info.header} header`;
      assert.equal(shown[6], describesHeaders ? header : "", `${path}: the header`);
      assert.equal(await tab.page.textContent("#facts"),
                   [shown[1], shown[2], shown[3], ...(describesHeaders ? [header] : [])].join(" · "), path);
      const difference = firstDifference(await canvasPixels(tab.page), reference);
      assert.equal(difference, null, `${path}: ${difference}`);
    }
  });

  test("the module palette shows a 1-plane file's set bits white", async () => {
    const path = writeFile("stripes.img", run("pbmtogem", [writeFile("stripes.pbm",
      pbm(21, 5, (x, y) => (x + y) % 3 === 0))]));
    assert.equal(await openImg(tab.page, path), "ok");
    const ink = await canvasPixels(tab.page);
    assert.equal(firstDifference(ink, imgconvPixels(path)), null);
    await setModulePalette(tab.page, true);
    await tab.page.waitForFunction(() => document.body.dataset.opened === "ok");
    const module = await canvasPixels(tab.page);
    await setModulePalette(tab.page, false);
    await tab.page.waitForFunction(() => document.body.dataset.opened === "ok");
    assert.equal(firstDifference(module, imgconvPixels(path, ["--exact", "--module-palette"])), null);
    assert.notEqual(firstDifference(module, ink), null);
  });

  test("saves the PNG that imgconv decode writes: grey or palette at the file's depth, pHYs", async () => {
    const files = [
      ...samples().map((path) => ({ path })),
      ...["planes-2.img", "planes-3.img", "planes-5.img", "ximg-4plane.img", "extended-8plane.img",
          "nineword-bgr24.img", "truecolour-24.img", "plain-1plane.img"]
        .map((name) => ({ path: join(variantsDir, name) })),
      { path: join(variantsDir, "plain-1plane.img"), exact: true },
      { path: join(variantsDir, "plain-1plane.img"), exact: true, modulePalette: true },
    ];
    const sizes = [];
    for (const { path, exact = false, modulePalette = false } of files) {
      // A tab of its own for each save: chromium holds back a tab's
      // downloads once it has made ten in quick succession.
      const own = await newPage(browser, site.url);
      await own.page.setChecked("#exact-module", exact);
      await setModulePalette(own.page, modulePalette);
      const what = `${path}${exact ? " (exact)" : ""}${modulePalette ? " (module palette)" : ""}`;
      assert.equal(await openImg(own.page, path), "ok", what);
      const saved = readFileSync(await savePng(own.page));
      assert.deepEqual([own.pageErrors, own.consoleErrors], [[], []], what);
      await own.context.close();
      const reference = join(work, "reference.png");
      run(imgconvPath, ["decode", ...(exact ? ["--exact"] : []),
                        ...(modulePalette ? ["--module-palette"] : []), path, reference]);
      const want = readPng(readFileSync(reference));
      const have = readPng(saved);
      const layout = (png) => png.chunks.map((c) => c.type).filter((type, i, all) => type !== all[i - 1]);
      assert.deepEqual(layout(have), layout(want), `${what}: chunks`);
      assertSamePicture(have, want, what);
      sizes.push(`${what.split("/").pop()}: ${saved.length} bytes (imgconv ${readFileSync(reference).length})`);
    }
    console.log(`# saved PNG sizes:\n# ${sizes.join("\n# ")}`);
  });

  test("shows the facts and offers Save as PNG only for a file read whole", async () => {
    const fresh = await newPage(browser, site.url);
    try {
      const state = () => fresh.page.evaluate(() => ({
        panel: document.getElementById("facts").checkVisibility(),
        save: !document.getElementById("save-png").disabled,
      }));
      assert.deepEqual(await state(), { panel: false, save: false }, "on first load");
      const whole = run("pbmtogem", [writeFile("rows.pbm", pbm(40, 30, (x, y) => (x * y) % 7 === 1))]);
      const cases = [
        { name: "whole.img", bytes: whole, opened: "ok", want: { panel: true, save: true } },
        { name: "cut.img", bytes: whole.subarray(0, whole.length - 20), opened: "error",
          want: { panel: true, save: false } },
        { name: "notes.img", bytes: Buffer.from("These are notes, not a picture.\n"), opened: "error",
          want: { panel: false, save: false } },
      ];
      for (const { name, bytes, opened, want } of cases) {
        assert.equal(await openImg(fresh.page, writeFile(name, bytes)), opened, name);
        assert.deepEqual(await state(), want, name);
      }
      assert.equal(await fresh.page.textContent("#info-name"), "", "no details of an earlier file");
      assert.deepEqual([fresh.pageErrors, fresh.consoleErrors], [[], []]);
    } finally {
      await fresh.context.close();
    }
  });

  test("reports a truncated file and a file that is no IMG in imgconv's words", async () => {
    // No two neighbouring rows alike: pbmtogem codes repeated rows as
    // line-repeat records, which the module skips without repeating.
    const whole = run("pbmtogem", [writeFile("tall.pbm", pbm(64, 40, (x, y) => x === y || (3 * x + y) % 5 === 0))]);
    const cases = [
      { name: "truncated.img", bytes: whole.subarray(0, whole.length - 9) },
      { name: "notes.img", bytes: Buffer.from("These are notes, not a picture.\n") },
      { name: "short.img", bytes: whole.subarray(0, 12) },
    ];
    for (const { name, bytes } of cases) {
      const path = writeFile(name, bytes);
      assert.equal(await openImg(tab.page, path), "error", name);
      const shown = await tab.page.textContent("#error");
      const words = shown.slice(shown.indexOf(": ") + 2);
      assert.ok(words.length > 0, `${name}: no error text`);
      const imgconvSays = imgconvError(path).trim();
      assert.ok(imgconvSays.endsWith(`${name}: ${words}`),
                `${name}: have "${words}", imgconv says "${imgconvSays}"`);
    }
    // The lines delivered before the file ran out are drawn, as the whole
    // file's first lines; the rest of the canvas stays empty.
    await openImg(tab.page, join(work, "truncated.img"));
    const [, shown] = (await tab.page.textContent("#status")).match(/: (\d+) of 40 lines shown/);
    const lines = Number(shown);
    assert.ok(lines > 0 && lines < 40, `${lines} lines shown`);
    const partial = await canvasPixels(tab.page);
    const full = imgconvPixels(writeFile("whole.img", whole));
    const rowBytes = 64 * 4;
    assert.deepEqual(partial.rgba.subarray(0, lines * rowBytes), full.rgba.subarray(0, lines * rowBytes));
    assert.ok(partial.rgba.subarray(lines * rowBytes).every((byte) => byte === 0));
  });

  test("refuses to draw a header that claims 65535 x 65535 pixels and stays usable", async () => {
    const header = Buffer.from([0, 1, 0, 8, 0, 8, 0, 1, 0, 85, 0, 85, 0xff, 0xff, 0xff, 0xff,
                                0x80, 0xff, 0xff, 0xff]);
    const started = Date.now();
    assert.equal(await openImg(tab.page, writeFile("huge.img", header)), "error");
    assert.match(await tab.page.textContent("#error"),
                 /^huge\.img: 65535 x 65535 is 4294836225 pixels, more than the limit of 268435456$/);
    assert.equal(await tab.page.textContent("#info-size"), "65535 × 65535 pixels");
    assert.ok(Date.now() - started < 10000, "the refusal is immediate");
    const [path] = samples();
    assert.equal(await openImg(tab.page, path), "ok", "the next file opens");
    // No pixels at all: described, nothing drawn, no failure.
    const empty = Buffer.from([0, 1, 0, 8, 0, 1, 0, 1, 0, 85, 0, 85, 0, 0, 0, 5, 0, 0, 0, 0]);
    assert.equal(await openImg(tab.page, writeFile("empty.img", empty)), "ok");
    assert.match(await tab.page.textContent("#status"), /no pixels \(0 x 5\)/);
  });

  test("converts a PNG by threshold to an IMG that imgconv and gemtopnm read back", async () => {
    const width = 37;
    const height = 23;
    const ink = (x, y) => (x * x + y * 3) % 7 < 3;
    const png = writeFile("shapes.png", run("pnmtopng", [writeFile("shapes.pbm", pbm(width, height, ink))]));
    const img = await convert(tab.page, png, { method: "threshold", resolution: "300" });
    const bytes = readFileSync(img);
    assert.deepEqual([...bytes.subarray(0, 16)],
                     [0, 1, 0, 8, 0, 1, 0, 1, 0, 85, 0, 85, 0, width, 0, height],
                     "header: 1 plane, 85 micrometres (300 dpi), 37 x 23");
    const want = parsePnm(pbm(width, height, ink));
    assert.equal(firstDifference(parsePnm(run("gemtopnm", [img])), want), null, "gemtopnm");
    assert.equal(firstDifference(imgconvPixels(img), want), null, "imgconv");
  });

  test("converts a grey PNG to the same IMG file as imgconv encode, by threshold and dithering", async () => {
    const ramp = writeFile("ramp.png", run("pnmtopng", [writeFile("ramp.pgm", run("pgmramp", ["-diag", "61", "29"]))]));
    const cases = [
      { method: "threshold", threshold: "50", flags: ["--depth", "1"] },
      { method: "threshold", threshold: "30", flags: ["--threshold", "30"] },
      { method: "dither", threshold: "50", flags: ["--dither"] },
    ];
    for (const { method, threshold, flags } of cases) {
      const fromPage = readFileSync(await convert(tab.page, ramp, { method, threshold, resolution: "96" }));
      const fromImgconv = join(work, `ramp-${method}-${threshold}.img`);
      run(imgconvPath, ["encode", "--dpi", "96", ...flags, ramp, fromImgconv]);
      assert.ok(fromPage.equals(readFileSync(fromImgconv)), `${method} ${threshold}: the files differ`);
    }
    // The dithered ramp mixes ink and paper in its middle, which a
    // threshold never does on a ramp: the cases above really differ.
    const dithered = parsePnm(run("gemtopnm", [join(work, "ramp-dither-50.img")]));
    const thresholded = parsePnm(run("gemtopnm", [join(work, "ramp-threshold-50.img")]));
    assert.notEqual(firstDifference(dithered, thresholded), null);
  });

  test("converts a JPEG", async () => {
    // Blocks of 8 x 8 on the JPEG grid decode to flat levels, so the
    // threshold sees the levels that were written.
    const source = pbm(32, 16, (x, y) => ((x >> 3) + (y >> 3)) % 2 === 0);
    const jpeg = writeFile("blocks.jpg", run("pnmtojpeg", ["-quality=95", writeFile("blocks.pbm", source)]));
    const img = await convert(tab.page, jpeg, { method: "threshold", resolution: "150" });
    assert.equal(firstDifference(parsePnm(run("gemtopnm", [img])), parsePnm(source)), null);
  });

  test("converts a PNG at auto depth to the fewest planes that hold its colours, as imgconv encode", async () => {
    const black = run("pnmtopng", [writeFile("bw.pbm", pbm(19, 7, (x, y) => (x ^ y) & 1))]);
    const cases = [
      { name: "black and white", path: writeFile("bw.png", black), planes: 1, headerWords: 8 },
      { name: "2 colours", ...colourPng("colours-2.png", 2), planes: 1 },
      { name: "16 colours", ...colourPng("colours-16.png", 16), planes: 4 },
      { name: "200 colours", ...colourPng("colours-200.png", 200), planes: 8 },
      { name: "1000 colours", ...colourPng("colours-1000.png", 1000), planes: 24 },
      { name: "a palette of 5", path: palettePng(), planes: 4 },
    ];
    for (const { name, path, pixels, planes, headerWords } of cases) {
      const saved = await convert(tab.page, path, { depth: "auto" });
      const bytes = readFileSync(saved);
      assert.equal(bytes.readUInt16BE(4), planes, `${name}: the planes`);
      if (headerWords) {
        assert.equal(bytes.readUInt16BE(2), headerWords, `${name}: the header`);
      }
      assert.ok(bytes.equals(imgconvEncode(path, [])), `${name}: the files differ`);
      if (pixels) {
        assert.equal(firstDifference(imgconvPixels(saved), pixels), null, `${name}: read back`);
      }
      assert.match(await tab.page.textContent("#convert-status"),
                   new RegExp(`, ${planes} planes?[ ,]`), `${name}: the status`);
    }
    // A palette picture keeps its palette in its order: its first entry,
    // dark blue, is pixel value 0 (the XIMG palette's first colour, in
    // thousandths: 0, 0, 353).
    const kept = readFileSync(await convert(tab.page, palettePng(), { depth: "auto" }));
    assert.deepEqual([22, 24, 26].map((at) => kept.readUInt16BE(at)), [0, 0, 353]);
  });

  test("converts at the depth chosen, as imgconv encode --depth, and greys out the ink controls but at 1", async () => {
    const cases = [
      { name: "2 colours at 2", path: colourPng("colours-2.png", 2).path, depth: "2" },
      { name: "2 colours at 4", path: colourPng("colours-2.png", 2).path, depth: "4" },
      { name: "16 colours at 8", path: colourPng("colours-16.png", 16).path, depth: "8" },
      { name: "200 colours at 24", path: colourPng("colours-200.png", 200).path, depth: "24" },
      { name: "a palette of 5 at 8", path: palettePng(), depth: "8" },
      { name: "200 colours at 1", path: colourPng("colours-200.png", 200).path, depth: "1" },
    ];
    for (const { name, path, depth } of cases) {
      const bytes = readFileSync(await convert(tab.page, path, { depth }));
      assert.equal(bytes.readUInt16BE(4), Number(depth), `${name}: the planes`);
      assert.ok(bytes.equals(imgconvEncode(path, ["--depth", depth])), `${name}: the files differ`);
      const greyedOut = await tab.page.evaluate(() => ["method", "threshold"].map((id) => document.getElementById(id).disabled));
      assert.deepEqual(greyedOut, depth === "1" ? [false, false] : [true, true], `${name}: method and threshold`);
    }
    const offered = await tab.page.$$eval("#depth option", (options) => options.map((o) => o.value));
    assert.deepEqual(offered, ["auto", "1", "2", "4", "8", "24"]);
  });

  test("refuses a depth too small for the picture's colours, naming them, and offers 24 planes or dithering", async () => {
    const cases = [
      { path: colourPng("colours-200.png", 200).path, depth: "4", colours: "200 colours" },
      { path: colourPng("colours-16.png", 16).path, depth: "2", colours: "16 colours" },
      { path: colourPng("colours-1000.png", 1000).path, depth: "8", colours: "more than 256 colours" },
    ];
    for (const { path, depth, colours } of cases) {
      const shown = await convertFails(tab.page, path, { depth });
      const holds = `more than depth ${depth} holds (${1 << Number(depth)})`;
      assert.ok(shown.startsWith(`${path.split("/").pop()}: the picture has ${colours}, ${holds}; `), shown);
      for (const words of ["pngquant", "netpbm's pnmquant", "24 planes", "1 plane with dithering"]) {
        assert.ok(shown.includes(words), `"${words}" in "${shown}"`);
      }
      let imgconvSays = "";
      try {
        imgconvEncode(path, ["--depth", depth]);
      } catch (error) {
        imgconvSays = error.stderr.toString();
      }
      assert.ok(imgconvSays.includes(`the picture has ${colours}, more than --depth ${depth} holds`), imgconvSays);
      assert.equal(await tab.page.isVisible("#convert-offers"), true);
      assert.equal(await tab.page.isVisible("#download-img"), false, "nothing to download");
    }
    mkdirSync(screenshotsDir, { recursive: true });
    await tab.page.locator("#converter").screenshot({ path: join(screenshotsDir, "depth-refused.png") });
    // The offers convert the same picture again, at 24 planes or dithered
    // to 1, as imgconv does when asked.
    const { path } = colourPng("colours-200.png", 200);
    for (const [offer, flags] of [["#offer-true-colour", ["--depth", "24"]], ["#offer-dither", ["--depth", "1", "--dither"]]]) {
      await convertFails(tab.page, path, { depth: "4" });
      assert.equal(await tab.page.inputValue("#threshold"), "50", "the threshold imgconv takes by default");
      await tab.page.evaluate(() => { document.body.dataset.converted = "busy"; });
      await tab.page.click(offer);
      await tab.page.waitForFunction(() => document.body.dataset.converted !== "busy");
      assert.equal(await tab.page.evaluate(() => document.body.dataset.converted), "ok", offer);
      assert.equal(await tab.page.isVisible("#convert-offers"), false, offer);
      const [download] = await Promise.all([tab.page.waitForEvent("download"), tab.page.click("#download-img")]);
      const saved = join(work, `offered-${offer.slice(1)}.img`);
      await download.saveAs(saved);
      assert.ok(readFileSync(saved).equals(imgconvEncode(path, flags)), `${offer}: the files differ`);
    }
  });

  test("with the exact module the depth choice offers 1 plane only, and converts as imgconv --exact", async () => {
    await tab.page.selectOption("#depth", "auto");
    await tab.page.check("#exact-module");
    try {
      const choice = await tab.page.evaluate(() => ({
        value: document.getElementById("depth").value,
        offered: [...document.getElementById("depth").options].filter((o) => !o.disabled).map((o) => o.value),
        hint: document.getElementById("depth-hint").textContent,
      }));
      assert.deepEqual([choice.value, choice.offered], ["1", ["1"]]);
      assert.match(choice.hint, /as the original host wrote them, 1 plane only/);
      await tab.page.locator("#converter").screenshot({ path: join(screenshotsDir, "depth-exact.png") });
      const { path } = colourPng("colours-200.png", 200);
      const bytes = readFileSync(await convert(tab.page, path, { depth: "1" }));
      assert.ok(bytes.equals(imgconvEncode(path, ["--exact", "--depth", "1"])), "the files differ");
    } finally {
      await tab.page.uncheck("#exact-module");
    }
    const offered = await tab.page.$$eval("#depth option", (options) => options.filter((o) => !o.disabled).length);
    assert.equal(offered, 6, "unticked, every depth again");
  });

  test("reports a picture it cannot convert in imgconv's words, a large PNG by its size", async () => {
    const header = (width, height) => writePng({ width, height, depth: 1, colourType: 0,
                                                 rows: [Buffer.alloc(Math.ceil(width / 8))] });
    const cases = [
      { name: "wide.png", bytes: header(70000, 1), words: "70000 x 1 pixels is too large for an IMG file (at most 65535 x 65535)" },
      { name: "broken.png", bytes: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0]),
        words: "not a readable PNG file" },
    ];
    for (const { name, bytes, words } of cases) {
      const path = writeFile(name, bytes);
      const shown = await convertFails(tab.page, path);
      assert.ok(shown.startsWith(`${name}: ${words}`), `${name}: "${shown}"`);
      let imgconvSays = "";
      try {
        run(imgconvPath, ["encode", path, join(work, "refused.img")]);
      } catch (error) {
        imgconvSays = error.stderr.toString();
      }
      assert.ok(imgconvSays.includes(`${name}: ${words}`), `${name}: imgconv says "${imgconvSays}"`);
    }
    // Within what an IMG file holds, but more pixels than the page converts.
    assert.match(await convertFails(tab.page, writeFile("large.png", header(6000, 6000))),
                 /large\.png: 6000 x 6000 pixels is too large to convert here/);
    assert.match(await convertFails(tab.page, writeFile("noise.png", Buffer.from("no picture at all"))),
                 /cannot decode this file/);
  });

  test("takes the threshold and resolution boxes as imgconv takes its options", async () => {
    const png = (pixelsPerMetre) => writeFile(`ramp-${pixelsPerMetre}.png`, writePng({
      width: 16, height: 2, depth: 8, colourType: 0, pixelsPerMetre,
      rows: [Buffer.from([...Array(16).keys()].map((x) => x * 17)), Buffer.alloc(16, 100)] }));
    // An empty Resolution box records the picture's own, as imgconv does
    // without --dpi; 0 is taken as imgconv takes --dpi 0. (At the depth
    // both choose by default: 17 greys, 8 planes.)
    for (const { name, pixelsPerMetre, micrometres } of resolutionCases) {
      const path = png(pixelsPerMetre);
      const fromPage = readFileSync(await convert(tab.page, path, { depth: "auto", resolution: "" }));
      const fromImgconv = join(work, "own-resolution.img");
      run(imgconvPath, ["encode", path, fromImgconv]);
      assert.ok(fromPage.equals(readFileSync(fromImgconv)), `${name}: the files differ`);
      assert.deepEqual([fromPage.readUInt16BE(8), fromPage.readUInt16BE(10)], [micrometres, micrometres], name);
    }
    const zero = readFileSync(await convert(tab.page, png(11811), { depth: "auto", resolution: "0" }));
    run(imgconvPath, ["encode", "--dpi", "0", png(11811), join(work, "zero.img")]);
    assert.ok(zero.equals(readFileSync(join(work, "zero.img"))), "resolution 0");
    // At 1 plane, an empty or broken Threshold box is refused, not taken
    // as 0.
    await tab.page.selectOption("#depth", "1");
    for (const threshold of ["", "101", "2.5"]) {
      await tab.page.fill("#threshold", threshold);
      assert.match(await convertFails(tab.page, png(11811)), /the threshold takes a whole number from 0 to 100/,
                   `threshold "${threshold}"`);
    }
    await tab.page.fill("#threshold", "50");
    assert.match(await convertFails(tab.page, png(11811), { resolution: "-1" }), /the resolution takes a whole number/);
  });

  test("greys every pixel by the same rule as imgconv, alpha laid over white paper", async () => {
    // Each case's pixel in a row of its own, in an RGBA PNG and, for the
    // opaque and transparent ones, as a 16-bit, a palette and an interlaced
    // PNG of the same pixels.
    const rgbaPng = (cases, extra = {}) => writePng({
      width: 1, height: cases.length, depth: 8, colourType: 6,
      rows: cases.map(({ rgba }) => Buffer.from(rgba)), ...extra });
    const variants = {
      rgba: rgbaPng(greyCases),
      rgba16: writePng({ width: 1, height: greyCases.length, depth: 16, colourType: 6,
                         rows: greyCases.map(({ rgba }) => Buffer.from(rgba.flatMap((v) => [v, 0x5a]))) }),
      palette: writePng({ width: 1, height: greyCases.length, depth: 8, colourType: 3,
                          palette: greyCases.map(({ rgba }) => rgba.slice(0, 3)),
                          transparency: greyCases.map(({ rgba }) => rgba[3]),
                          rows: greyCases.map((_, i) => Buffer.from([i])) }),
    };
    const want = greyCases.map(({ grey }) => grey);
    for (const [name, bytes] of Object.entries(variants)) {
      const greys = await tab.page.evaluate(async (content) => {
        const { decodePng } = await import("./png_codec.js");
        const { greyLevels } = await import("./convert.js");
        const { width, height, rgba } = await decodePng(new Uint8Array(content));
        return [...greyLevels(rgba, width, height)];
      }, [...bytes]);
      assert.deepEqual(greys, want, `${name}: the page's greys`);
    }
    // imgconv and the page, at every threshold, make each pixel ink just
    // when its grey says so.
    const path = writeFile("greys.png", variants.rgba);
    for (let threshold = 0; threshold <= 100; threshold += 1) {
      const img = join(work, "greys.img");
      run(imgconvPath, ["encode", "--threshold", String(threshold), path, img]);
      const ink = parsePnm(run("gemtopnm", [img]));
      const inkWanted = want.map((grey) => grey * 100 < threshold * 255);
      assert.deepEqual(greyCases.map((_, y) => ink.rgba[y * 4] === 0), inkWanted, `imgconv, threshold ${threshold}`);
      if (threshold % 25 === 0 || threshold === 49 || threshold === 51) {
        const fromPage = readFileSync(await convert(tab.page, path, { method: "threshold", threshold: String(threshold) }));
        assert.ok(fromPage.equals(readFileSync(img)), `the page, threshold ${threshold}`);
      }
    }
    // A picture of every alpha over many colours, dithered, where one grey
    // level off anywhere changes the bits that follow.
    const width = 64;
    const height = 64;
    const noise = (n) => Math.floor(Math.abs(Math.sin(n * 12.9898) * 43758.5453) % 1 * 256);
    const rows = [];
    for (let y = 0; y < height; y++) {
      rows.push(Buffer.from(Array.from({ length: width * 4 }, (_, i) => (i % 4 === 3 ? (y * width + (i >> 2)) % 256 : noise(y * 256 + i)))));
    }
    const photo = writeFile("translucent.png", writePng({ width, height, depth: 8, colourType: 6, rows }));
    const fromPage = readFileSync(await convert(tab.page, photo, { method: "dither" }));
    run(imgconvPath, ["encode", "--dither", photo, join(work, "translucent.img")]);
    assert.ok(fromPage.equals(readFileSync(join(work, "translucent.img"))), "dithered translucent picture");
  });

  test("reaches every control by keyboard, shows its focus, and names it for screen readers", async () => {
    // Tab from the page's heading, as from a click on the page's text; at
    // depth 1 the method and threshold are in use.
    await tab.page.selectOption("#depth", "1");
    assert.equal(await openImg(tab.page, samples()[0]), "ok");
    await tab.page.evaluate(() => { document.querySelector("details.explain").open = true; });
    await tab.page.click("h1");
    const reached = [];
    for (let i = 0; i < 40; i++) {
      await tab.page.keyboard.press("Tab");
      const stop = await tab.page.evaluate(() => {
        const element = document.activeElement;
        if (!element || element === document.body) {
          return null;
        }
        const shown = element.closest(".button") ?? element;
        const style = getComputedStyle(shown);
        return { id: element.id, outline: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
                 name: element.labels?.[0]?.textContent.trim() || element.getAttribute("aria-label") ||
                       element.textContent.trim() };
      });
      if (stop === null || reached.some((r) => r.id === stop.id)) {
        break;
      }
      reached.push(stop);
    }
    const ids = reached.map((r) => r.id);
    for (const id of ["open-file", "zoom-fit", "zoom-actual", "zoom-out", "zoom-in", "canvas-frame", "details-summary",
                      "exact-module", "explain-summary", "module-palette", "convert-file", "depth", "method",
                      "threshold", "invert", "resolution"]) {
      assert.ok(ids.includes(id), `Tab reaches #${id} (reached ${ids.join(", ")})`);
    }
    for (const { id, outline, name } of reached) {
      assert.ok(outline, `#${id} shows its focus`);
      assert.ok(name.length > 0, `#${id} has a name`);
    }
    // The pickers open from the keyboard, and are found by their labels.
    for (const [id, label] of [["open-file", "Open IMG files…"], ["convert-file", "Choose picture to convert…"]]) {
      assert.equal(await tab.page.getByLabel(label).getAttribute("id"), id);
      await tab.page.focus(`#${id}`);
      const [chooser] = await Promise.all([tab.page.waitForEvent("filechooser"), tab.page.keyboard.press("Space")]);
      assert.equal(chooser.element() !== null, true);
    }
    assert.equal(await tab.page.getAttribute("#canvas", "role"), "img");
    assert.ok(await tab.page.evaluate(() => document.querySelector("link[rel=icon]") !== null), "the page names its icon");
  });

  test("fits the picture to the window, zooms by buttons, keys, wheel and pinch, moves by dragging, refits on resize", async () => {
    await inFreshTab({ width: 1280, height: 800 }, { hasTouch: true }, async (view) => {
      assert.equal(await openImg(view.page, widePicture()), "ok");
      const scale = () => view.page.evaluate(() => {
        const canvas = document.getElementById("canvas");
        const drawn = canvas.getBoundingClientRect();
        const stage = document.getElementById("canvas-frame").getBoundingClientRect();
        return { across: drawn.width / canvas.width, down: drawn.height / canvas.height,
                 shown: document.getElementById("zoom-level").textContent,
                 rendering: getComputedStyle(canvas).imageRendering,
                 left: drawn.left - stage.left, top: drawn.top - stage.top,
                 inside: drawn.left >= stage.left - 0.5 && drawn.right <= stage.right + 0.5 &&
                         drawn.top >= stage.top - 0.5 && drawn.bottom <= stage.bottom + 0.5 };
      });
      const near = (have, want, what) => assert.ok(Math.abs(have - want) < 1e-3, `${what}: scale ${have}, want ${want}`);
      // Fitted: the 1920-pixel picture shrunk to lie whole in the stage.
      const fitted = await scale();
      assert.ok(fitted.across < 1 && fitted.inside, `fitted at ${fitted.across}`);
      near(fitted.down, fitted.across, "fitted, down");
      assert.equal(fitted.shown, `${Math.round(fitted.across * 100)} %`);
      const steps = [
        ["#zoom-actual", 1], ["#zoom-in", 1.5], ["#zoom-in", 2], ["#zoom-out", 1.5], ["#zoom-out", 1],
        ["#zoom-out", 2 / 3],
      ];
      for (const [button, want] of steps) {
        await view.page.click(button);
        near((await scale()).across, want, button);
      }
      await view.page.click("#zoom-fit");
      near((await scale()).across, fitted.across, "fit again");
      // The keys, typed anywhere but in a form control.
      await view.page.click("#canvas-frame");
      for (const [key, want] of [["1", 1], ["+", 1.5], ["-", 1], ["-", 2 / 3], ["0", fitted.across]]) {
        await view.page.keyboard.press(key);
        near((await scale()).across, want, `key ${key}`);
      }
      // Zoomed in, pixels stay sharp; shrunk, they are smoothed.
      assert.equal((await scale()).rendering, "auto");
      await view.page.keyboard.press("1");
      assert.equal((await scale()).rendering, "pixelated");
      // The wheel zooms about the pointer: up in, down out, by the amount
      // turned.
      const stage = await view.page.locator("#canvas-frame").boundingBox();
      await view.page.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
      await view.page.mouse.wheel(0, -200);
      await view.page.waitForFunction(() => document.getElementById("zoom-level").textContent !== "100 %");
      near((await scale()).across, Math.exp(0.3), "wheel up");
      await view.page.mouse.wheel(0, 200);
      await view.page.waitForFunction(() => document.getElementById("zoom-level").textContent === "100 %");
      near((await scale()).across, 1, "wheel down");
      // Dragging moves the picture under the pointer.
      const before = await scale();
      await view.page.mouse.down();
      await view.page.mouse.move(stage.x + stage.width / 2 + 120, stage.y + stage.height / 2 + 40, { steps: 4 });
      await view.page.mouse.up();
      const moved = await scale();
      near(moved.left - before.left, 120, "dragged across");
      near(moved.top - before.top, 40, "dragged down");
      // Two fingers drawn apart to twice their distance zoom in twice as
      // far, about their middle.
      await view.page.keyboard.press("1");
      const touch = await view.context.newCDPSession(view.page);
      const middle = { x: stage.x + stage.width / 2, y: stage.y + stage.height / 2 };
      const fingers = (apart) => [{ x: middle.x - apart, y: middle.y, id: 1 }, { x: middle.x + apart, y: middle.y, id: 2 }];
      await touch.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: fingers(50) });
      for (const apart of [60, 75, 100]) {
        await touch.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: fingers(apart) });
      }
      await touch.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
      near((await scale()).across, 2, "pinched");
      // A smaller window fits the picture again, smaller.
      await view.page.click("#zoom-fit");
      await view.page.setViewportSize({ width: 700, height: 600 });
      await view.page.waitForFunction((was) => {
        const canvas = document.getElementById("canvas");
        return canvas.getBoundingClientRect().width / canvas.width < was - 0.01;
      }, fitted.across);
      const refitted = await scale();
      assert.ok(refitted.inside, "refitted inside the stage");
    });
  });

  test("has no sideways scroll at 320, 390 and 1280 pixels, light and dark, and takes screenshots", async () => {
    mkdirSync(screenshotsDir, { recursive: true });
    const [colour] = samples().filter((name) => /ximg/i.test(name));
    const cut = truncatedColourPicture();
    const pictures = [["colour", colour], ["wide", widePicture()], ["truncated", cut]];
    // A long name with no spaces, which must wrap or be shortened.
    const longName = writeFile(`${"a-very-long-file-name-without-spaces".repeat(4)}.img`, readFileSync(colour));
    for (const { name, width, height } of [{ name: "narrow", width: 320, height: 640 },
                                           { name: "phone", width: 390, height: 844 },
                                           { name: "desktop", width: 1280, height: 800 }]) {
      for (const scheme of ["light", "dark"]) {
        const view = await newPage(browser, site.url, { width, height }, { colorScheme: scheme });
        try {
          for (const [what, path] of [...pictures, ["long-name", longName]]) {
            const state = await openImg(view.page, path);
            assert.equal(state, what === "truncated" ? "error" : "ok", `${name} ${what}`);
            const fit = await view.page.evaluate(() => {
              const canvas = document.getElementById("canvas");
              const stage = document.getElementById("canvas-frame").getBoundingClientRect();
              const drawn = canvas.getBoundingClientRect();
              return { scrollWidth: document.documentElement.scrollWidth,
                       clientWidth: document.documentElement.clientWidth,
                       zoom: drawn.width / canvas.width,
                       inside: drawn.right <= stage.right + 0.5 && drawn.left >= stage.left - 0.5 &&
                               drawn.bottom <= stage.bottom + 0.5 && drawn.top >= stage.top - 0.5,
                       nameTitle: document.getElementById("file-name").title };
            });
            assert.equal(fit.scrollWidth, fit.clientWidth, `${name} ${scheme} ${what}: no sideways scroll`);
            assert.ok(fit.inside, `${name} ${what}: the picture lies inside its stage`);
            assert.equal(fit.nameTitle, path.split("/").pop(), `${name} ${what}: the full name on hover`);
            if (what === "colour") {
              assert.ok(Number.isInteger(fit.zoom) && fit.zoom >= 1, `${name}: a small picture enlarged ${fit.zoom} times`);
            }
            if (what !== "long-name") {
              await view.page.screenshot({ path: join(screenshotsDir, `${name}-${scheme}-${what}.png`) });
            }
          }
          // The converter with a picture chosen and its preview.
          await convert(view.page, colourPng("colours-16.png", 16).path, { depth: "auto" });
          const [scrollWidth, clientWidth] = await view.page.evaluate(() => [document.documentElement.scrollWidth,
                                                                            document.documentElement.clientWidth]);
          assert.equal(scrollWidth, clientWidth, `${name} ${scheme} converter: no sideways scroll`);
          await view.page.locator("#converter").screenshot({ path: join(screenshotsDir, `${name}-${scheme}-converter.png`) });
          assert.deepEqual([view.pageErrors, view.consoleErrors, view.foreign], [[], [], []], `${name} ${scheme}`);
        } finally {
          await view.context.close();
        }
      }
    }
  });

  test("moves between several files dropped at once and saves them all as PNG in one zip", async () => {
    await inFreshTab({ width: 1280, height: 800 }, {}, async (view) => {
      const cut = truncatedColourPicture();
      const paths = [...samples(), join(variantsDir, "truecolour-24.img"), cut];
      await view.page.evaluate(() => { document.body.dataset.opened = "busy"; });
      await dropFiles(view.page, "#viewer", paths);
      await view.page.waitForFunction(() => document.body.dataset.opened !== "busy");
      const names = paths.map((path) => path.split("/").pop());
      assert.deepEqual(await view.page.$$eval("#strip .thumb", (buttons) => buttons.map((b) => b.title)), names);
      // The thumbnails are drawn, the files' own pictures made small.
      await view.page.waitForFunction((count) =>
        [...document.querySelectorAll("#strip canvas")].filter((c) => c.width > 0).length === count, paths.length);
      // A click on a thumbnail, and the arrow keys, show that file.
      for (const [how, index] of [["click", 2], ["ArrowRight", 3], ["ArrowLeft", 2]]) {
        await view.page.evaluate(() => { document.body.dataset.opened = "busy"; });
        if (how === "click") {
          await view.page.click(`#strip .thumb:nth-child(${index + 1})`);
        } else {
          await view.page.keyboard.press(how);
        }
        await view.page.waitForFunction(() => document.body.dataset.opened !== "busy");
        assert.equal(await view.page.textContent("#file-name"), names[index], how);
        assert.equal(await view.page.getAttribute(`#strip .thumb:nth-child(${index + 1})`, "aria-current"), "true");
        assert.equal(firstDifference(await canvasPixels(view.page), imgconvPixels(paths[index])), null, how);
      }
      mkdirSync(screenshotsDir, { recursive: true });
      await view.page.screenshot({ path: join(screenshotsDir, "desktop-light-several.png") });
      const [download] = await Promise.all([view.page.waitForEvent("download"), view.page.click("#save-all")]);
      assert.equal(download.suggestedFilename(), "pictures.zip");
      const zip = join(work, "pictures.zip");
      await download.saveAs(zip);
      // Every file read whole is in the zip as imgconv decode's PNG; the
      // cut one is left out and named.
      const listed = JSON.parse(run("/usr/bin/python3", ["-c", `
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    assert archive.testzip() is None
    print(json.dumps({info.filename: base64.b64encode(archive.read(info)).decode() for info in archive.infolist()}))
`, zip]).toString());
      const whole = paths.slice(0, -1);
      assert.deepEqual(Object.keys(listed), whole.map((path) => `${path.split("/").pop().replace(/\.img$/, "")}.png`));
      for (const path of whole) {
        const entry = readPng(Buffer.from(listed[`${path.split("/").pop().replace(/\.img$/, "")}.png`], "base64"));
        const reference = join(work, "zip-reference.png");
        run(imgconvPath, ["decode", path, reference]);
        assertSamePicture(entry, readPng(readFileSync(reference)), path);
      }
      assert.match(await view.page.textContent("#status"), new RegExp(`Saved ${whole.length} of ${paths.length} files`));
      assert.match(await view.page.textContent("#error"), /^Not saved: cut-colours\.img: truncated: ends in line \d+ of 64$/);
    });
  });

  test("shows the lines a cut file holds, says which are missing, and saves them as imgconv decode --partial", async () => {
    await inFreshTab(undefined, {}, async (view) => {
      const cut = truncatedColourPicture();
      assert.equal(await openImg(view.page, cut), "error");
      const partial = join(work, "partial-reference.png");
      let said = "";
      try {
        run(imgconvPath, ["decode", "--partial", cut, partial]);
      } catch (error) {
        assert.equal(error.status, 3, "imgconv --partial's exit status");
        said = error.stderr.toString().trim();
      }
      const [, first] = said.match(/lines (\d+) to 64 written white$/);
      assert.match(await view.page.textContent("#status"),
                   new RegExp(`^cut-colours\\.img: ${first - 1} of 64 lines shown; lines ${first} to 64 are missing$`));
      assert.equal(await view.page.isDisabled("#save-png"), true, "no whole PNG of a cut file");
      const [download] = await Promise.all([view.page.waitForEvent("download"), view.page.click("#save-partial")]);
      assert.equal(download.suggestedFilename(), "cut-colours-partial.png");
      const saved = join(work, "saved-partial.png");
      await download.saveAs(saved);
      // The lines read, and paper below them.
      assertSamePicture(readPng(readFileSync(saved)), readPng(readFileSync(partial)), "the partial PNG");
      // The page says what imgconv --partial says.
      assert.ok(said.endsWith((await view.page.textContent("#status")).replace(/; saved as .*$/, "")),
                `imgconv says "${said}", the page "${await view.page.textContent("#status")}"`);
    });
  });

  test("converts again at once when an option changes after the picture was chosen, and previews the file", async () => {
    await inFreshTab(undefined, {}, async (view) => {
      const ramp = writeFile("live-ramp.png", run("pnmtopng", [writeFile("live-ramp.pgm", run("pgmramp", ["-diag", "61", "29"]))]));
      await convert(view.page, ramp, { depth: "1", threshold: "50" });
      // Each change, made with the picture chosen, writes what imgconv
      // encode writes with the same options.
      const changes = [
        { what: "threshold 30", change: () => view.page.fill("#threshold", "30"), flags: ["--threshold", "30"] },
        { what: "invert", change: () => view.page.check("#invert"), flags: ["--threshold", "30", "--invert"] },
        { what: "dither", change: () => view.page.selectOption("#method", "dither"),
          flags: ["--threshold", "30", "--invert", "--dither"] },
        { what: "depth 8", change: () => view.page.selectOption("#depth", "8"), flags: ["--depth", "8"] },
        { what: "depth 4", change: () => view.page.selectOption("#depth", "4"), refused: true },
        { what: "depth 24", change: () => view.page.selectOption("#depth", "24"), flags: ["--depth", "24"] },
      ];
      const sizes = new Set();
      for (const { what, change, flags, refused } of changes) {
        await change();
        await convertSettled(view.page);
        if (refused) {
          assert.equal(await view.page.evaluate(() => document.body.dataset.converted), "error", what);
          assert.match(await view.page.textContent("#convert-error"), /more than depth 4 holds/, what);
          assert.equal(await view.page.isVisible("#download-img"), false, what);
          continue;
        }
        assert.equal(await view.page.evaluate(() => document.body.dataset.converted), "ok", what);
        const [download] = await Promise.all([view.page.waitForEvent("download"), view.page.click("#download-img")]);
        const saved = join(work, "live.img");
        await download.saveAs(saved);
        const bytes = readFileSync(saved);
        assert.ok(bytes.equals(imgconvEncode(ramp, flags)), `${what}: the files differ`);
        assert.match(await view.page.textContent("#convert-status"), new RegExp(`, ${bytes.length} bytes$`), what);
        sizes.add(bytes.length);
        // The preview is the written file as imgconv reads it back.
        const preview = await view.page.evaluate(() => {
          const canvas = document.getElementById("convert-preview");
          return { width: canvas.width, height: canvas.height,
                   rgba: [...canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data] };
        });
        assert.equal(firstDifference({ ...preview, rgba: Uint8Array.from(preview.rgba) }, imgconvPixels(saved)), null,
                     `${what}: the preview`);
      }
      assert.ok(sizes.size >= 4, "the options changed the files");
      // A threshold out of range is refused at once, with nothing to download.
      await view.page.selectOption("#depth", "1");
      await view.page.fill("#threshold", "150");
      await convertSettled(view.page);
      assert.match(await view.page.textContent("#convert-error"), /the threshold takes a whole number from 0 to 100/);
      assert.equal(await view.page.isVisible("#download-img"), false);
    });
  });

  test("opens an IMG file dropped on the page and converts a picture dropped on the converter", async () => {
    const drop = async (selector, path, type) => {
      const bytes = [...readFileSync(path)];
      await tab.page.evaluate(([target, content, name, mime]) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(content)], name, { type: mime }));
        document.querySelector(target).dispatchEvent(
          new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, [selector, bytes, path.split("/").pop(), type]);
    };
    const [sample] = samples();
    await tab.page.evaluate(() => { document.body.dataset.opened = "busy"; });
    await drop("#viewer h2", sample, "application/octet-stream");
    await tab.page.waitForFunction(() => document.body.dataset.opened !== "busy");
    assert.equal(firstDifference(await canvasPixels(tab.page), imgconvPixels(sample)), null);

    const png = writeFile("dropped.png", run("pnmtopng", [writeFile("dropped.pbm", pbm(9, 4, (x) => x % 2))]));
    await tab.page.evaluate(() => { document.body.dataset.converted = "busy"; });
    await drop("#converter h2", png, "image/png");
    await tab.page.waitForFunction(() => document.body.dataset.converted !== "busy");
    assert.match(await tab.page.textContent("#convert-status"), /dropped\.png: 9 × 4 pixels, 1 plane/);
  });

  test("takes the screenshot docs/browser.md shows", async () => {
    // A fresh tab: the colour sample on show, and a grey ramp being
    // converted to 1 plane by dithering beside its preview.
    await inFreshTab({ width: 1100, height: 760 }, {}, async (view) => {
      const [path] = samples().filter((name) => /ximg/i.test(name));
      assert.equal(await openImg(view.page, path), "ok");
      const ramp = writeFile("shot-ramp.png", run("pnmtopng", [writeFile("shot-ramp.pgm", run("pgmramp", ["-ellipse", "160", "60"]))]));
      await convert(view.page, ramp, { depth: "1", method: "dither" });
      await view.page.evaluate(() => document.activeElement?.blur());
      const shot = resolve(repoRoot, process.env.IMGFILTER_WEB_SCREENSHOT ?? join(work, "screenshot.png"));
      mkdirSync(dirname(shot), { recursive: true });
      await view.page.screenshot({ path: shot, fullPage: true });
      assert.equal(readFileSync(shot).subarray(1, 4).toString(), "PNG");
    });
  });
});

// Two PNG files (as readPng reads them) hold the same picture: the same
// header, palette, resolution and rows, however they were compressed.
function assertSamePicture(have, want, what) {
  for (const type of ["IHDR", "PLTE", "pHYs"]) {
    assert.deepEqual(have.chunks.find((c) => c.type === type)?.data, want.chunks.find((c) => c.type === type)?.data,
                     `${what}: ${type}`);
  }
  assert.deepEqual(have.rows, want.rows, `${what}: the rows`);
}

// Saves the file on show through "Save as PNG" and gives the saved path.
async function savePng(page) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save-png")]);
  assert.match(download.suggestedFilename(), /\.png$/);
  const path = join(work, `saved-${download.suggestedFilename()}`);
  await download.saveAs(path);
  return path;
}

// Converts a picture that the page refuses and gives the error shown.
async function convertFails(page, picture, { depth = "1", resolution = "" } = {}) {
  await page.selectOption("#depth", depth);
  await page.fill("#resolution", resolution);
  await convertSettled(page);
  await page.evaluate(() => { document.body.dataset.converted = "busy"; });
  await page.setInputFiles("#convert-file", picture);
  await page.waitForFunction(() => document.body.dataset.converted !== "busy");
  assert.equal(await page.evaluate(() => document.body.dataset.converted), "error");
  return page.textContent("#convert-error");
}

// Converts a picture through the page at `depth` ("auto", or "1" with the
// method, threshold and invert) and gives the path of the IMG file it offered for
// download.
async function convert(page, picture, { depth = "1", method = "threshold", threshold = "50", invert = false,
                                        resolution = "" }) {
  await page.selectOption("#depth", depth);
  if (depth === "1") {
    await page.selectOption("#method", method);
    await page.fill("#threshold", threshold);
    await page.setChecked("#invert", invert);
  }
  await page.fill("#resolution", resolution);
  await convertSettled(page);
  await page.evaluate(() => { document.body.dataset.converted = "busy"; });
  await page.setInputFiles("#convert-file", picture);
  await page.waitForFunction(() => ["ok", "error"].includes(document.body.dataset.converted));
  assert.equal(await page.evaluate(() => document.body.dataset.converted), "ok",
               await page.textContent("#convert-error"));
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-img")]);
  const path = join(work, `${depth}-${method}-${download.suggestedFilename()}`);
  await download.saveAs(path);
  return path;
}
