// The IMG page in a real browser: Debian's chromium, headless, driven by
// playwright-core, against the built site served on the loopback address.
// The command-line tools are the references: imgconv (the project's own
// host of the native module) and netpbm's gemtopnm, pngtopnm and friends,
// run as black boxes.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { dirname, join, resolve } from "node:path";
import {
  canvasPixels,
  firstDifference,
  imgconvPath,
  launchBrowser,
  newPage,
  openImg,
  parsePnm,
  repoRoot,
  run,
  scratchDir,
  startSite,
} from "./support.mjs";

const samplesDir = resolve(repoRoot, process.env.IMGFILTER_SAMPLES ?? "samples");
const work = scratchDir();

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

function writeFile(name, bytes) {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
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
    await browser?.close();
    site?.server.close();
  });

  test("draws every bundled sample as imgconv decodes it, with what fltInfo reports", async () => {
    const files = samples();
    assert.ok(files.length >= 3, `samples/ holds ${files.length} IMG files`);
    for (const path of files) {
      const state = await openImg(tab.page, path);
      const reference = imgconvPixels(path);
      assert.equal(state, "ok", `${path}: ${await tab.page.textContent("#error")}`);
      const [info] = JSON.parse(run(imgconvPath, ["info", "--json", path]).toString());
      const shown = await tab.page.$$eval("#info dd", (cells) => cells.map((cell) => cell.textContent));
      assert.deepEqual(shown.slice(1), [
        `${info.width} × ${info.height} pixels`,
        `${info.bitsPerPixel} bit${info.bitsPerPixel === 1 ? "" : "s"} per pixel ` +
          `(${{ 1: "2 colours", 4: "16 colours", 8: "256 grey levels" }[info.bitsPerPixel]})`,
        `${info.xResolution} × ${info.yResolution} dpi`,
        info.compression,
        `${info.sizeInBytes}`,
      ], path);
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
    await tab.page.check("#module-palette");
    await tab.page.waitForFunction(() => document.body.dataset.opened === "ok");
    const module = await canvasPixels(tab.page);
    await tab.page.uncheck("#module-palette");
    await tab.page.waitForFunction(() => document.body.dataset.opened === "ok");
    assert.equal(firstDifference(module, imgconvPixels(path, ["--exact", "--module-palette"])), null);
    assert.notEqual(firstDifference(module, ink), null);
  });

  test("saves the canvas as a PNG with the same pixels", async () => {
    const [path] = samples().filter((name) => /4|colou?r/i.test(name)).concat(samples());
    assert.equal(await openImg(tab.page, path), "ok");
    const [download] = await Promise.all([tab.page.waitForEvent("download"),
                                          tab.page.click("#save-png")]);
    assert.match(download.suggestedFilename(), /\.png$/);
    const png = join(work, download.suggestedFilename());
    await download.saveAs(png);
    const saved = parsePnm(run("pngtopnm", [png]));
    assert.equal(firstDifference(saved, await canvasPixels(tab.page)), null);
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
    assert.match(await tab.page.textContent("#error"), /65535 × 65535 pixels, too large/);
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
      { method: "threshold", threshold: "50", flags: [] },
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

  test("reports a picture the browser cannot decode", async () => {
    await tab.page.evaluate(() => { document.body.dataset.converted = "busy"; });
    await tab.page.setInputFiles("#convert-file", writeFile("broken.png", Buffer.from("\x89PNG\r\n\x1a\nno")));
    await tab.page.waitForFunction(() => document.body.dataset.converted === "error");
    assert.match(await tab.page.textContent("#convert-error"), /cannot decode this file/);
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

  test("takes the README's screenshot", async () => {
    const [path] = samples().filter((name) => /4|colou?r/i.test(name)).concat(samples());
    assert.equal(await openImg(tab.page, path), "ok");
    const shot = resolve(repoRoot, process.env.IMGFILTER_WEB_SCREENSHOT ?? join(work, "screenshot.png"));
    mkdirSync(dirname(shot), { recursive: true });
    await tab.page.screenshot({ path: shot, fullPage: true });
    assert.equal(readFileSync(shot).subarray(1, 4).toString(), "PNG");
  });
});

// Converts a picture through the page and gives the path of the IMG file
// it offered for download.
async function convert(page, picture, { method, threshold = "50", resolution = "300" }) {
  await page.selectOption("#method", method);
  await page.fill("#threshold", threshold);
  await page.fill("#resolution", resolution);
  await page.evaluate(() => { document.body.dataset.converted = "busy"; });
  await page.setInputFiles("#convert-file", picture);
  await page.waitForFunction(() => ["ok", "error"].includes(document.body.dataset.converted));
  assert.equal(await page.evaluate(() => document.body.dataset.converted), "ok",
               await page.textContent("#convert-error"));
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-img")]);
  const path = join(work, `${method}-${download.suggestedFilename()}`);
  await download.saveAs(path);
  return path;
}
