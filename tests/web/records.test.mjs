// records.js, the page's copy of the module's C interface that the build
// prints from the headers: its numbers against the ones filter/records.h
// pins, against the same program compiled for i386 (the original 32-bit
// interface), its failure texts filled in as the page fills them, and the
// page's ports of the host facts against the table the C API is checked
// with too (tests/python/test_host_facts.py).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { repoRoot, run, scratchDir, siteDir } from "./support.mjs";

const recordsPath = join(siteDir, "records.js");
const records = await import(pathToFileURL(recordsPath).href);
const messages = await import(pathToFileURL(join(siteDir, "messages.js")).href);
const recordsHeader = readFileSync(join(repoRoot, "filter/records.h"), "latin1");
const kernelHeader = readFileSync(join(repoRoot, "kernel/kernel_services.h"), "latin1");

// The 32-bit offsets of records.h's IMGFILTER_AT assertions, by record.
function pinnedOffsets() {
  const pinned = {};
  for (const [, record, field, offset32] of recordsHeader.matchAll(
    /^IMGFILTER_AT\((\w+), (\w+), (\d+), \d+\);$/gm)) {
    pinned[record] ??= {};
    pinned[record][field] = Number(offset32);
  }
  return pinned;
}

// The enumerators of a header, name to value.
function enumerators(header) {
  const values = {};
  for (const [, body] of header.matchAll(/enum(?: \w+)? \{([^}]*)\}/g)) {
    for (const [, name, value] of body.matchAll(/(\w+) = (-?(?:0x[0-9a-fA-F]+|\d+))/g)) {
      values[name] = Number(value);
    }
  }
  return values;
}

test("records.js has the offsets records.h pins and the headers' constants", () => {
  const pinned = pinnedOffsets();
  assert.ok(Object.keys(pinned).length >= 5, "the assertions of records.h were found");
  const printed = {};
  for (const record of Object.keys(pinned)) {
    assert.ok(records[record], `records.js has ${record}`);
    printed[record] = Object.fromEntries(Object.entries(records[record])
      .filter(([name]) => name !== "size" && !name.startsWith("sizeOf")));
  }
  assert.deepEqual(printed, pinned);
  const [, compressionSize] = recordsHeader.match(/sizeof\(\(\(FltFileInfo\*\)0\)->compression\) == (\d+)/);
  assert.equal(records.FltFileInfo.sizeOfCompression, Number(compressionSize));

  const constants = { ...enumerators(recordsHeader), ...enumerators(kernelHeader) };
  const printedConstants = {
    ...records.result,
    ...records.lineFlags,
    ...records.kernelOpen,
    fltFormatImg: records.fltFormatImg,
    fltRowOrderBottomUp: records.fltRowOrderBottomUp,
    fltRowRecordPolarityOffset: records.fltRowRecordPolarityOffset,
  };
  for (const [name, value] of Object.entries(printedConstants)) {
    assert.equal(value, constants[name], name);
  }
  const resultCodes = Object.keys(constants).filter((name) => /^flt[A-Z]/.test(name) &&
    !/^flt(Format|LineFlag|RowOrder|RowRecord)/.test(name));
  assert.deepEqual(Object.keys(records.result).sort(), resultCodes.sort(), "every result code");
});

test("the generator compiled with cc -m32 prints the same records.js as for wasm32", () => {
  const program = join(scratchDir(), "records_js");
  run(process.env.CC ?? "cc", ["-m32", "-std=c11", "-Wall", "-Wextra", "-Werror", "-I", repoRoot,
                               join(repoRoot, "web/tools/records_js.c"), "-o", program]);
  assert.equal(run(program, []).toString(), readFileSync(recordsPath, "utf8"));
});

test("every failure text of the shared table fills in, and other results get the general one", () => {
  const { infoFailure, loadFailure, saveFailure } = messages;
  const fill = {
    info: (code) => infoFailure(code, "exact", "a.img"),
    load: (code) => loadFailure(code, "a.img", 4, 9),
    save: (code) => saveFailure(code, "a.img"),
  };
  assert.deepEqual(Object.keys(records.resultTexts).sort(), Object.keys(fill).sort());
  for (const [operation, texts] of Object.entries(records.resultTexts)) {
    for (const code of Object.keys(texts)) {
      const text = fill[operation](Number(code));
      assert.ok(text.includes("a.img") && !/[{}]/.test(text), `${operation} ${code}: ${text}`);
    }
    assert.equal(fill[operation](-99), "a.img: the filter module failed with result -99", operation);
  }
  // The fields land where imgconv puts them.
  assert.equal(loadFailure(records.result.fltReadFailed, "a.img", 4, 9),
               "a.img: truncated: ends in line 5 of 9");
  assert.equal(infoFailure(records.result.fltReadFailed, "complete", "a.img"),
               "a.img: not an IMG file (fewer than the 16 bytes of a header)");
});

test("the page's line lengths and ink rule give the host facts' table", async () => {
  const facts = JSON.parse(readFileSync(join(repoRoot, "tests/web/host_facts.json"), "utf8"));
  const { lineLength } = await import(pathToFileURL(join(siteDir, "module_host.js")).href);
  const convert = await import(pathToFileURL(join(siteDir, "convert.js")).href);
  for (const { depth, width, bytes } of facts.lineBytes) {
    assert.equal(lineLength(depth, width), bytes, `depth ${depth}, width ${width}`);
  }
  const rgba = Uint8Array.from(facts.greys.flatMap(({ rgba }) => rgba));
  const greys = facts.greys.map(({ grey }) => grey);
  assert.deepEqual([...convert.greyLevels(rgba, greys.length, 1)], greys);
  for (const { percent, level } of facts.thresholds) {
    assert.equal(convert.inkThresholdOfPercent(percent), level, `${percent} %`);
    // A row of every case's pixel at that percentage: ink just below the level.
    const [row] = convert.packRows(rgba, greys.length, 1, "threshold", percent);
    const ink = greys.map((_, x) => (row[x >> 3] & (0x80 >> (x & 7))) !== 0);
    assert.deepEqual(ink, greys.map((grey) => grey < level), `${percent} %`);
  }
  assert.equal(records.inkRule.defaultThreshold, facts.defaultThreshold);
  assert.equal(convert.inkThresholdOfPercent(records.inkRule.defaultPercent), facts.defaultThreshold);
});

test("the page's depth rule, the C of imgfilter-facts.wasm, gives the host facts' table", async () => {
  const facts = JSON.parse(readFileSync(join(repoRoot, "tests/web/host_facts.json"), "utf8"));
  const { DepthRule } = await import(pathToFileURL(join(siteDir, "depth_rule.js")).href);
  const { instance } = await WebAssembly.instantiate(readFileSync(join(siteDir, "imgfilter-facts.wasm")), {});
  const rule = new DepthRule(instance.exports);
  for (const { depth, width, bytes } of facts.savedRowBytes) {
    assert.equal(rule.savedRowBytes(depth, width), bytes, `depth ${depth}, width ${width}`);
  }
  for (const { entries, depth } of facts.paletteDepth) {
    assert.equal(rule.paletteDepth(entries), depth, `${entries} entries`);
  }
  const { blue, green, red, size } = records.PaletteEntry;
  for (const { name, pixels, count, depth, palette } of facts.census) {
    assert.equal(rule.count(Uint8Array.from(pixels.flat()), pixels.length, 1), count, name);
    assert.equal(rule.smallestDepth, depth, name);
    const entries = rule.censusPalette(depth);
    const colours = [];
    for (let i = 0; i < entries.length; i += size) {
      colours.push([entries[i + red], entries[i + green], entries[i + blue]]);
    }
    assert.deepEqual(colours, palette, name);
  }
  // A census stops counting past 256 colours, and then takes 24 planes.
  const many = new Uint8Array(300 * 4);
  for (let i = 0; i < 300; i++) {
    many.set([i & 255, i >> 8, 0, 255], i * 4);
  }
  assert.equal(rule.count(many, 300, 1), records.depthRule.mostPaletteColours + 1);
  assert.equal(rule.smallestDepth, records.depthRule.trueColourDepth);
  assert.equal(rule.censusPalette(8), null, "no palette holds them");
});
