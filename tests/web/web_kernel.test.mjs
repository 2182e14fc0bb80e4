// The web kernel and the page's records, without a browser: the wasm
// module runs in Node.js with the same JavaScript the page's worker uses.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { repoRoot, siteDir } from "./support.mjs";

const { ModuleHost, result } = await import(pathToFileURL(join(siteDir, "module_host.js")).href);
const wasm = readFileSync(join(siteDir, "imgfilter.wasm"));
const samplesDir = resolve(repoRoot, process.env.IMGFILTER_SAMPLES ?? "samples");
const samples = readdirSync(samplesDir).filter((name) => name.endsWith(".img"));

test("every load and save gives back each handle and block, leaving the heap as it was", async () => {
  const host = await ModuleHost.create(wasm);
  const { kernel } = host;
  for (const name of samples) {
    kernel.addFile(name, readFileSync(join(samplesDir, name)));
    const { code, info } = host.info(name);
    assert.equal(code, result.ok, name);
    let lines = 0;
    const loaded = host.load(name, info, (line, index) => {
      assert.equal(index, lines++);
      return result.ok;
    });
    assert.equal(loaded.code, result.ok, name);
    assert.equal(lines, info.height, name);
    assert.equal(loaded.palette.length, 4 * (1 << info.bitsPerPixel), name);
  }
  const rows = [new Uint8Array([0x00, 0x00]), new Uint8Array([0xff, 0x12])];
  const saved = host.save("out.img", 16, 2, 0, rows);
  assert.equal(saved.code, result.ok);
  assert.equal(Buffer.from(saved.bytes).toString("hex"), "000100080001000100a900a900100002028002ff12");
  assert.equal(kernel.openHandleCount(), 0);
  assert.equal(kernel.liveBlockCount(), 0);
  assert.equal(kernel.heapEnd, kernel.heapStart, "freed blocks merged back into the heap");
});

test("a kernel that runs out of memory ends the load with fltNoMemory and releases the rest", async () => {
  // Room for the page's records but not for the 64 KiB read buffer.
  const host = await ModuleHost.create(wasm, { heapLimit: 4096 });
  const [name] = samples;
  host.kernel.addFile(name, readFileSync(join(samplesDir, name)));
  const { info } = host.info(name);
  const loaded = host.load(name, info, () => assert.fail("no line without buffers"));
  assert.equal(loaded.code, result.noMemory);
  assert.equal(host.kernel.openHandleCount(), 0);
  assert.equal(host.kernel.liveBlockCount(), 0);
});
