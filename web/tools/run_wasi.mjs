// Runs a WASI command-line program under Node.js and keeps what it prints
// in a file: how the browser build runs web/tools/records_js.c, which it
// compiles for wasm32 with its own compiler.
//
//   node --no-warnings web/tools/run_wasi.mjs PROGRAM.wasm OUTPUT
//
// OUTPUT is replaced only when the program exits with 0.
import { closeSync, openSync, readFileSync, renameSync, rmSync } from "node:fs";
import { WASI } from "node:wasi";

const [program, output] = process.argv.slice(2);
if (!program || !output) {
  console.error("usage: run_wasi.mjs PROGRAM.wasm OUTPUT");
  process.exit(2);
}

const partial = `${output}.partial`;
const stdout = openSync(partial, "w");
let status = 1;
try {
  const wasi = new WASI({ version: "preview1", args: [program], env: {}, stdout, returnOnExit: true });
  const { instance } = await WebAssembly.instantiate(readFileSync(program),
                                                     { wasi_snapshot_preview1: wasi.wasiImport });
  status = wasi.start(instance);
} finally {
  closeSync(stdout);
  if (status !== 0) {
    rmSync(partial, { force: true });
  }
}
if (status !== 0) {
  console.error(`${program} exited with ${status}`);
  process.exit(status);
}
renameSync(partial, output);
