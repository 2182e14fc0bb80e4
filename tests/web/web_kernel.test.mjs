// The web kernel and the page's records, without a browser: the wasm
// module runs in Node.js with the same JavaScript the page's worker uses.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { parsePnm, repoRoot, siteDir } from "./support.mjs";

const { ModuleHost, lineLength } = await import(pathToFileURL(join(siteDir, "module_host.js")).href);
const { result } = await import(pathToFileURL(join(siteDir, "records.js")).href);
const wasm = readFileSync(join(siteDir, "imgfilter.wasm"));
const samplesDir = resolve(repoRoot, process.env.IMGFILTER_SAMPLES ?? "samples");
// The exact module reads every sample but colours-4plane-ximg.img, whose XIMG header it refuses.
const samples = readdirSync(samplesDir).filter((name) => name.endsWith(".img") && !name.includes("-ximg"));

test("every load and save gives back each handle and block, leaving the heap as it was", async () => {
  const host = await ModuleHost.create(wasm);
  const { kernel } = host;
  for (const name of samples) {
    kernel.addFile(name, readFileSync(join(samplesDir, name)));
    const { code, info } = host.info(name);
    assert.equal(code, result.fltOk, name);
    let lines = 0;
    const loaded = host.load(name, info, (line, index) => {
      assert.equal(index, lines++);
      return result.fltOk;
    });
    assert.equal(loaded.code, result.fltOk, name);
    assert.equal(lines, info.height, name);
    assert.equal(loaded.palette.length, 4 * (1 << info.bitsPerPixel), name);
  }
  const rows = [new Uint8Array([0x00, 0x00]), new Uint8Array([0xff, 0x12])];
  const picture = { width: 16, height: 2, depth: 1, rowBytes: 2, palette: null, polarity: 0, resolution: 0 };
  const saved = host.save("out.img", picture, (index) => rows[index]);
  assert.equal(saved.code, result.fltOk);
  assert.equal(Buffer.from(saved.bytes).toString("hex"), "000100080001000100a900a900100002028002ff12");
  assert.equal(kernel.openHandleCount(), 0);
  assert.equal(kernel.liveBlockCount(), 0);
  assert.equal(kernel.heapEnd, kernel.heapStart, "freed blocks merged back into the heap");
});

test("a save with a palette gives back its blocks, whether the module writes the depth or refuses it", async () => {
  // 3 x 1 pixels of values 0, 1, 2 at 4 bits, with three colours.
  const picture = { width: 3, height: 1, depth: 4, rowBytes: 2, polarity: 0, resolution: 0,
                    palette: Uint8Array.from([255, 255, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0]) };
  const row = Uint8Array.from([0x01, 0x20]);
  for (const [file, code] of [["imgfilter-complete.wasm", result.fltOk], ["imgfilter.wasm", result.fltBadDepth]]) {
    const host = await ModuleHost.create(readFileSync(join(siteDir, file)));
    const saved = host.save("out.img", picture, () => row);
    assert.equal(saved.code, code, file);
    if (code === result.fltOk) {
      assert.equal(Buffer.from(saved.bytes).readUInt16BE(4), 4, "4 planes");
    }
    assert.equal(host.kernel.openHandleCount(), 0, file);
    assert.equal(host.kernel.liveBlockCount(), 0, file);
    assert.equal(host.kernel.heapEnd, host.kernel.heapStart, file);
  }
});

test("a kernel that runs out of memory ends the load with fltNoMemory and releases the rest", async () => {
  // Room for the page's records but not for the 64 KiB read buffer.
  const host = await ModuleHost.create(wasm, { heapLimit: 4096 });
  const [name] = samples;
  host.kernel.addFile(name, readFileSync(join(samplesDir, name)));
  const { info } = host.info(name);
  const loaded = host.load(name, info, () => assert.fail("no line without buffers"));
  assert.equal(loaded.code, result.fltNoMemory);
  assert.equal(host.kernel.openHandleCount(), 0);
  assert.equal(host.kernel.liveBlockCount(), 0);
});

test("the complete module's lines: 24-bit ones without a palette, 4-bit ones of 4 or 8 colours", async () => {
  const host = await ModuleHost.create(readFileSync(join(siteDir, "imgfilter-complete.wasm")));
  const { kernel } = host;
  const fixturesDir = resolve(repoRoot, "tests/fixtures/variants");
  const cases = [
    { name: "truecolour-24", depth: 24, colours: 0 },
    { name: "planes-2", depth: 4, colours: 4 },
    { name: "ximg-2plane", depth: 4, colours: 4 },
    { name: "planes-3", depth: 4, colours: 8 },
    { name: "ximg-1plane", depth: 1, colours: 2 },
  ];
  for (const { name, depth, colours } of cases) {
    kernel.addFile(name, readFileSync(join(fixturesDir, `${name}.img`)));
    const want = parsePnm(readFileSync(join(fixturesDir, `${name}.ppm`)));
    const { info } = host.info(name);
    assert.equal(info.bitsPerPixel, depth, name);
    const palettesBefore = kernel.palettes.length;
    const rgba = [];
    const loaded = host.load(name, info, (line, _index, _flags, palette) => {
      assert.equal(line.length, lineLength(depth, info.width), name);
      for (let x = 0; x < info.width; x++) {
        rgba.push(...pixelColour(line, x, depth, palette), 255);
      }
      return result.fltOk;
    });
    assert.equal(loaded.code, result.fltOk, name);
    assert.equal(kernel.palettes.length - palettesBefore, colours === 0 ? 0 : 1,
                 `${name}: kernelCreatePalette calls`);
    assert.equal(loaded.palette === null ? 0 : loaded.palette.length / 4, colours, name);
    assert.deepEqual(new Uint8Array(rgba), want.rgba, name);
    kernel.removeFile(name);
  }
  assert.equal(kernel.openHandleCount(), 0);
  assert.equal(kernel.liveBlockCount(), 0);
});

// A pixel's red, green and blue from a delivered line: the three bytes of
// a 24-bit line, else the palette entry (blue, green, red, 0) of its index.
function pixelColour(line, x, depth, palette) {
  if (depth === 24) {
    return [...line.subarray(3 * x, 3 * x + 3)];
  }
  let index = line[x];
  if (depth === 1) {
    index = (line[x >> 3] >> (7 - (x & 7))) & 1;
  } else if (depth === 4) {
    index = (x & 1) === 0 ? line[x >> 1] >> 4 : line[x >> 1] & 15;
  }
  return [palette[4 * index + 2], palette[4 * index + 1], palette[4 * index]];
}
