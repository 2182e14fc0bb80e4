// The page's two modules in the browser: files open with the complete
// module, which draws every variant fixture as the picture drawn beside it
// (tests/fixtures/variants/<name>.ppm); the "Read as the original host
// did" box reads with the exact module, and where that fails on a feature it does not read,
// the page names the feature in the words of `imgconv --exact`. "Save as
// IMG" writes a file read at each depth back through the module that read
// it, with the pixels on show.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { join, resolve } from "node:path";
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
  setModulePalette,
  siteDir,
  startSite,
} from "./support.mjs";

const fixturesDir = resolve(repoRoot, "tests/fixtures/variants");

function fixtures() {
  return readdirSync(fixturesDir)
    .filter((name) => name.endsWith(".img"))
    .sort()
    .map((name) => join(fixturesDir, name));
}

function expectedPicture(path) {
  return parsePnm(readFileSync(path.replace(/\.img$/, ".ppm")));
}

// What `imgconv --exact` makes of a file: its pixels, or the words of its
// error line after the file's name.
function imgconvExact(path) {
  try {
    return { pixels: parsePnm(run(imgconvPath, ["decode", "--exact", path, "-"])) };
  } catch (error) {
    const line = error.stderr.toString().trim();
    return { words: line.slice(line.indexOf(`${path}: `) + path.length + 2) };
  }
}

const work = scratchDir();

// The file on show saved through "Save as IMG": the saved file's path.
async function saveImg(page, name) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save-img")]);
  assert.match(download.suggestedFilename(), /\.img$/);
  const path = join(work, name);
  await download.saveAs(path);
  return path;
}

// The planes an IMG file's header gives (word 2).
const planesOf = (path) => readFileSync(path).readUInt16BE(4);

const shownError = async (page) => {
  const text = await page.textContent("#error");
  return text.slice(text.indexOf(": ") + 2);
};

describe("the page's two modules", () => {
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

  test("by default the complete module draws every variant fixture as its picture", async () => {
    assert.equal(await tab.page.isChecked("#exact-module"), false, "the exact module is not the default");
    const files = fixtures();
    assert.ok(files.length >= 30, `tests/fixtures/variants holds ${files.length} IMG files`);
    for (const path of files) {
      const state = await openImg(tab.page, path);
      assert.equal(state, "ok", `${path}: ${await tab.page.textContent("#error")}`);
      const difference = firstDifference(await canvasPixels(tab.page), expectedPicture(path));
      assert.equal(difference, null, `${path}: ${difference}`);
      assert.match(await tab.page.textContent("#status"), /: \d+ lines shown$|no pixels/, path);
    }
  });

  test("the depth shown counts the colours the module's palette holds, or says true colour", async () => {
    const cases = [
      ["planes-2.img", "4 bits per pixel (4 colours)"],
      ["planes-3.img", "4 bits per pixel (8 colours)"],
      ["planes-5.img", "8 bits per pixel (32 grey levels)"],
      ["ximg-8plane.img", "8 bits per pixel (256 colours)"],
      ["ximg-1plane.img", "1 bit per pixel (2 colours)"],
      ["truecolour-24.img", "24 bits per pixel (true colour)"],
      ["timg-15.img", "24 bits per pixel (true colour)"],
    ];
    for (const [name, depth] of cases) {
      assert.equal(await openImg(tab.page, join(fixturesDir, name)), "ok", name);
      assert.equal(await tab.page.textContent("#info-depth"), depth, name);
    }
  });

  test("a true-colour picture is drawn from its red, green and blue", async () => {
    // 24 planes a pixel, every pixel its own colour: no palette could
    // stand in for the three bytes.
    const path = join(fixturesDir, "truecolour-24.img");
    const want = expectedPicture(path);
    const colours = new Set();
    for (let i = 0; i < want.rgba.length; i += 4) {
      colours.add(want.rgba.subarray(i, i + 3).join(","));
    }
    assert.ok(colours.size > 16, `${colours.size} colours in the picture`);
    assert.equal(await openImg(tab.page, path), "ok");
    assert.equal(firstDifference(await canvasPixels(tab.page), want), null);
  });

  test("the original host's reading is reached by keyboard and reads every fixture as imgconv --exact does", async () => {
    const page = tab.page;
    assert.equal(await page.getByRole("checkbox", { name: "Read as the original host did", exact: true }).count(), 1);
    await page.evaluate(() => document.activeElement?.blur());
    let tabs = 0;
    while (tabs < 20 && (await page.evaluate(() => document.activeElement?.id)) !== "exact-module") {
      await page.keyboard.press("Tab");
      tabs++;
    }
    assert.equal(await page.evaluate(() => document.activeElement?.id), "exact-module",
                 "Tab reaches the box");
    await page.keyboard.press("Space");
    assert.equal(await page.isChecked("#exact-module"), true);
    try {
      let named = 0;
      for (const path of fixtures()) {
        const state = await openImg(page, path);
        const reference = imgconvExact(path);
        if (reference.pixels) {
          assert.equal(state, "ok", `${path}: ${await page.textContent("#error")}`);
          assert.match(await page.textContent("#status"), /\(read as the original host did\)$|no pixels/, path);
          const difference = firstDifference(await canvasPixels(page), reference.pixels);
          assert.equal(difference, null, `${path}: ${difference}`);
        } else {
          assert.equal(state, "error", path);
          assert.equal(await shownError(page), reference.words, path);
          named += /the exact module/.test(reference.words) ? 1 : 0;
        }
      }
      assert.ok(named >= 20, `${named} fixtures fail with a named feature`);
    } finally {
      await page.uncheck("#exact-module");
    }
  });

  test("the exact module names the features it does not read", async () => {
    // The messages themselves, one of each kind that the fixtures give: a
    // header the exact probe refuses, and codes that only a second reading
    // with the complete module tells apart from damage.
    const cases = [
      ["planes-2.img", "has 2 planes; the exact module reads 1, 4 or 8"],
      ["ximg-4plane.img", "has a 59-word XIMG header, which the exact module does not read"],
      ["truecolour-24.img", "has an 11-word XIMG header, which the exact module does not read"],
      ["hyperpaint-4plane.img", "has a 25-word HyperPaint header, which the exact module does not read"],
      ["vr-1plane.img", "uses vertical replication, which the exact module does not expand"],
      ["overrun-pattern3.img", "has a run that reaches past its line, which the exact module refuses"],
      ["planes-4.img",
       "has 4 planes with a width that is not a multiple of 8; the exact module packs their bits"],
    ];
    await tab.page.check("#exact-module");
    try {
      for (const [name, words] of cases) {
        assert.equal(await openImg(tab.page, join(fixturesDir, name)), "error", name);
        assert.equal(await shownError(tab.page), words, name);
      }
      // The lines the exact module delivered before it ran out stay drawn.
      await openImg(tab.page, join(fixturesDir, "vr-1plane.img"));
      assert.match(await tab.page.textContent("#status"), /: 6 of 12 lines shown(; .* missing)? \(read as the original host did\)$/);
    } finally {
      await tab.page.uncheck("#exact-module");
    }
    // Unticked, the same file opens with the complete module again.
    assert.equal(await openImg(tab.page, join(fixturesDir, "vr-1plane.img")), "ok");
  });

  test("saves a file read at every depth as an IMG file of the same pixels, at the lines' depth", async () => {
    // Files the complete module delivers at 1, 4, 8 and 24 bits: plain and
    // with an XIMG palette, 2 and 3 planes (4-bit lines of 4 and 8
    // colours), 5 planes (8-bit lines of 32 greys), true colour of 15 and
    // 24 bits.
    const cases = [
      ["plain-1plane.img", 1], ["ximg-1plane.img", 1], ["planes-2.img", 4], ["planes-3.img", 4],
      ["ximg-4plane.img", 4], ["planes-5.img", 8], ["extended-8plane.img", 8], ["ximg-8plane.img", 8],
      ["timg-15.img", 24], ["truecolour-24.img", 24],
    ];
    for (const [name, planes] of cases) {
      // A tab of its own for each save: chromium holds back a tab's
      // downloads once it has made ten in quick succession.
      const own = await newPage(browser, site.url);
      try {
        const path = join(fixturesDir, name);
        assert.equal(await openImg(own.page, path), "ok", name);
        const shown = await canvasPixels(own.page);
        const saved = await saveImg(own.page, `saved-${name}`);
        assert.equal(planesOf(saved), planes, `${name}: the planes saved`);
        const reread = parsePnm(run(imgconvPath, ["decode", saved, "-"]));
        assert.equal(firstDifference(reread, shown), null, `${name}: saved, then read by imgconv`);
        assert.equal(firstDifference(reread, expectedPicture(path)), null, `${name}: against its picture`);
        assert.deepEqual([own.pageErrors, own.consoleErrors], [[], []], name);
      } finally {
        await own.context.close();
      }
    }
  });

  test("saves through the exact module what it reads: 1 plane in either palette, no more", async () => {
    const own = await newPage(browser, site.url);
    try {
      await own.page.check("#exact-module");
      const path = join(fixturesDir, "plain-1plane.img");
      // Ink on paper, and the module's own palette (set bits white): the
      // saved file is plain (8 words, the exact module reads it) and shows
      // what the page showed, read with either module.
      for (const modulePalette of [false, true]) {
        await setModulePalette(own.page, modulePalette);
        assert.equal(await openImg(own.page, path), "ok");
        const shown = await canvasPixels(own.page);
        const saved = await saveImg(own.page, `exact-${modulePalette}.img`);
        assert.equal(readFileSync(saved).readUInt16BE(2), 8, `module palette ${modulePalette}: a plain header`);
        assert.equal(firstDifference(parsePnm(run(imgconvPath, ["decode", saved, "-"])), shown), null,
                     `module palette ${modulePalette}`);
        assert.equal(firstDifference(parsePnm(run(imgconvPath, ["decode", "--exact", saved, "-"])), shown), null,
                     `module palette ${modulePalette}: read by the exact module`);
      }
      await setModulePalette(own.page, false);
      // A 4-bit picture the exact module reads but does not write.
      assert.equal(await openImg(own.page, resolve(repoRoot, "samples/colours-4plane-exact.img")), "ok");
      await own.page.click("#save-img");
      await own.page.waitForFunction(() => !document.getElementById("error").hidden);
      assert.equal(await own.page.textContent("#error"),
                   "colours-4plane-exact.img: the original host wrote 1 plane only, and this picture has 4 bits " +
                   "per pixel; untick \"Read as the original host did\" to save it at its depth");
      assert.deepEqual([own.pageErrors, own.consoleErrors], [[], []]);
    } finally {
      await own.context.close();
    }
  });

  test("shows a colour XIMG file on screen as its picture", async () => {
    const path = join(fixturesDir, "ximg-8plane.img");
    const want = expectedPicture(path);
    assert.equal(await openImg(tab.page, path), "ok");
    // The canvas as the screen shows it, enlarged by a whole factor: the
    // middle of every enlarged pixel has the picture's colour.
    const shotPath = resolve(siteDir, "..", "ximg-8plane-canvas.png");
    await tab.page.locator("#canvas").screenshot({ path: shotPath });
    const shown = parsePnm(run("pngtopnm", [shotPath]));
    // (The element's box may start part way into a screen pixel, which
    // adds one to the shot's width and height.)
    const zoom = Math.floor(shown.width / want.width);
    assert.ok(zoom > 1 && shown.width - zoom * want.width <= 1 && shown.height - zoom * want.height <= 1,
              `${shown.width} x ${shown.height} on screen`);
    for (let y = 0; y < want.height; y++) {
      for (let x = 0; x < want.width; x++) {
        const at = ((y * zoom + (zoom >> 1)) * shown.width + x * zoom + (zoom >> 1)) * 4;
        const have = shown.rgba.subarray(at, at + 3).join(",");
        const expected = want.rgba.subarray((y * want.width + x) * 4, (y * want.width + x) * 4 + 3).join(",");
        assert.equal(have, expected, `pixel (${x}, ${y}) on screen`);
      }
    }
    // The whole page, kept beside the site for a look.
    await tab.page.screenshot({ path: resolve(siteDir, "..", "ximg-8plane-page.png"), fullPage: true });
  });
});
