// The page: opens IMG files through the worker that holds the modules (as
// writers in the wild made them, or as the original host read them when
// "Read as the original host did" is ticked), shows the picture at once,
// fitted to the window, as its lines arrive, moves between several files
// opened together, and saves them as PNG (one, or all in one zip) or IMG.
// The converter is converter.js's.
import { setUpConverter } from "./converter.js";
import {
  endsPartWay,
  exactDepthFailure,
  infoFailure,
  loadFailure,
  noPixels,
  paperRestText,
  pixelLimitFailure,
  saveFailure,
} from "./messages.js";
import { PageWorker } from "./page_worker.js";
import { drawPixels, PictureView } from "./picture_view.js";
import { imgfilterDefaultMaxPixels, result } from "./records.js";
import { zipSync } from "./vendor/fflate.js";

// The largest picture drawn: every host's pixel limit (a hostile header can
// claim 65535 x 65535), and the longest side a canvas takes.
const maxPixels = imgfilterDefaultMaxPixels;
const maxSide = 32767;
// The longest side of a thumbnail in the strip, in pixels.
const thumbnailSide = 64;

const $ = (id) => document.getElementById(id);
const canvas = $("canvas");
const context = canvas.getContext("2d");

const view = new PictureView($("canvas-frame"), canvas, showZoom);
const worker = new PageWorker(showError);

// The files opened together ({ name, bytes, button }), the one on show,
// and what its read left.
let files = [];
let current = null;
let busy = false;
let readWhole = false; // the file on show was read to its last line
let partial = null; // { code, lines, height, cause } of a file that ends part-way

function showError(text) {
  $("error").textContent = text;
  $("error").hidden = false;
}

function clearError() {
  $("error").textContent = "";
  $("error").hidden = true;
}

function setStatus(text) {
  $("status").textContent = text;
}

function setBusy(value) {
  busy = value;
  $("stop").disabled = !value;
  $("save-png").disabled = value || !readWhole;
  $("save-img").disabled = value || !readWhole || !worker.canSave;
  // A file that ends part-way offers its lines read in place of the whole.
  $("save-partial").hidden = value || partial === null;
  $("save-png").hidden = !value && partial !== null;
  $("save-img").hidden = !value && partial !== null;
  $("save-all").disabled = value;
  document.body.dataset.state = value ? "busy" : "idle";
}

function selectedModule() {
  return $("exact-module").checked ? "exact" : "complete";
}

// "as the original host did" after a status when the box is ticked.
function readingNote(module) {
  return module === "exact" ? " (read as the original host did)" : "";
}

// --- the view ---------------------------------------------------------

function showZoom(scale, fitted) {
  const shown = view.showing;
  for (const id of ["zoom-fit", "zoom-actual", "zoom-in", "zoom-out"]) {
    $(id).disabled = !shown;
  }
  $("zoom-fit").setAttribute("aria-pressed", String(shown && fitted));
  $("zoom-level").textContent = shown ? `${Math.round(scale * 100)} %` : "";
  $("canvas-frame").classList.toggle("empty", !shown);
  $("stage-hint").hidden = shown;
}

// The depth as fltInfo gives it, and once the module has made its palette
// (bitmap: { colours, grey }), how many colours the lines index: a 4-bit
// line may index 4, 8 or 16, an 8-bit one 32 to 256 greys or colours.
function depthText(bits, bitmap) {
  const depth = `${bits} bit${bits === 1 ? "" : "s"} per pixel`;
  if (bits === 24) {
    return `${depth} (true colour)`;
  }
  if (!bitmap || bitmap.colours === 0) {
    return depth;
  }
  const kind = bitmap.grey && bitmap.colours > 2 ? "grey levels" : "colours";
  return `${depth} (${bitmap.colours} ${kind})`;
}

// The short line of facts under the picture; the details panel has them
// all.
function showFacts() {
  const facts = ["info-size", "info-depth", "info-resolution", "info-header"]
    .map((id) => $(id).textContent)
    .filter((text) => text !== "");
  $("facts").textContent = facts.join(" · ");
  $("facts").hidden = facts.length === 0;
}

function hideInfo() {
  $("details").hidden = true;
  $("facts").hidden = true;
  for (const cell of $("info").querySelectorAll("dd")) {
    cell.textContent = "";
  }
}

function showInfo(name, info, header) {
  $("info-name").textContent = name;
  $("info-size").textContent = `${info.width} × ${info.height} pixels`;
  $("info-depth").textContent = depthText(info.bitsPerPixel, null);
  $("info-resolution").textContent = `${info.xResolution} × ${info.yResolution} dpi`;
  $("info-compression").textContent = info.compression;
  $("info-bytes").textContent = `${info.sizeInBytes}`;
  // The header's row only where the header was described.
  $("info-header").textContent = header ?? "";
  $("info-header").hidden = !header;
  $("info-header").previousElementSibling.hidden = !header;
  $("details").hidden = false;
  showFacts();
}

function showName(name) {
  $("file-name").textContent = name;
  $("file-name").title = name;
}

// --- opening ----------------------------------------------------------

// Shows one file: probe, then the lines as the module delivers them.
async function openEntry(entry) {
  if (busy) {
    stop();
  }
  current = entry;
  readWhole = false;
  partial = null;
  document.body.dataset.opened = "busy";
  markShown();
  clearError();
  hideInfo();
  showName(entry.name);
  canvas.width = 0;
  canvas.height = 0;
  view.clear();
  setStatus(`Opening ${entry.name}…`);
  setBusy(true);
  try {
    await worker.ready;
  } catch {
    setBusy(false);
    return;
  }
  const { name, bytes } = entry;
  const module = selectedModule();
  let info = null;
  await new Promise((resolve) => {
    const onMessage = (message) => {
      if (message.type === "info") {
        info = message.info;
        showInfo(name, info, message.header);
        if (info.width * info.height <= maxPixels && info.width <= maxSide && info.height <= maxSide) {
          canvas.width = info.width;
          canvas.height = info.height;
          view.show(info.width, info.height);
        }
      } else if (message.type === "bitmap") {
        $("info-depth").textContent = depthText(info.bitsPerPixel, message);
        showFacts();
      } else if (message.type === "strip") {
        const image = new ImageData(new Uint8ClampedArray(message.pixels), message.width, message.rows);
        context.putImageData(image, 0, message.y);
        setStatus(`${name}: ${message.y + message.rows} of ${info.height} lines`);
      } else if (message.type === "opened") {
        finishOpen(name, module, info, message);
        resolve();
        return true;
      }
      return false;
    };
    worker.listen({ type: "open", bytes: bytes.slice().buffer, module,
                    modulePalette: $("module-palette").checked, maxPixels, maxSide },
                  onMessage, () => resolve());
  });
}

// The words for a read that failed: { code, stage, lines, cause, text }
// of the worker's answer, the picture `width` x `height`.
function failureText(name, module, { code, stage, lines, cause, text }, width, height) {
  if (stage === "exception") {
    return `${name}: ${text}`;
  }
  if (stage === "info") {
    return cause ? `${name}: ${cause}` : infoFailure(code, module, name);
  }
  if (stage === "size") {
    return width * height > maxPixels
      ? pixelLimitFailure(name, width, height, maxPixels)
      : `${name}: the picture is ${width} × ${height} pixels, more than the ` +
        `${maxSide} on a side a canvas here takes`;
  }
  return cause ? `${name}: ${cause}` : loadFailure(code, name, lines, height);
}

function finishOpen(name, module, info, answer) {
  const { code, stage, lines } = answer;
  readWhole = stage === "load" && code === result.fltOk && lines > 0 && lines === info.height;
  partial = stage === "load" && lines > 0 && endsPartWay(code) ? { ...answer, height: info.height } : null;
  setBusy(false);
  if (stage === "exception") {
    worker.restart();
  }
  if (stage !== "load") {
    setStatus("");
    showError(failureText(name, module, answer, info?.width ?? 0, info?.height ?? 0));
  } else if (code !== result.fltOk) {
    const missing = partial ? `; ${missingLinesText(lines, info.height)}` : "";
    setStatus(`${name}: ${lines} of ${info.height} lines shown${missing}${readingNote(module)}`);
    showError(failureText(name, module, answer, info.width, info.height));
  } else if (info.width === 0 || info.height === 0) {
    setStatus(noPixels(name, info.width, info.height));
  } else {
    setStatus(`${name}: ${info.height} lines shown${readingNote(module)}`);
  }
  document.body.dataset.opened = stage === "load" && code === result.fltOk ? "ok" : "error";
  drawThumbnails();
}

// The lines after the `delivered` ones, to `height`, as missing.
function missingLinesText(delivered, height) {
  const first = delivered + 1;
  return first === height ? `line ${height} is missing` : `lines ${first} to ${height} are missing`;
}

// Ends a decode at once: the worker goes, a new one comes.
function stop() {
  worker.restart();
  setBusy(false);
  setStatus(current ? `${current.name}: stopped` : "");
  document.body.dataset.opened = "stopped";
}

// --- several files ----------------------------------------------------

async function openFiles(list) {
  const chosen = [...list];
  if (chosen.length === 0) {
    return;
  }
  files = await Promise.all(chosen.map(async (file) => ({
    name: file.name, bytes: new Uint8Array(await file.arrayBuffer()), button: null, thumbnail: false,
  })));
  fillStrip();
  openEntry(files[0]);
}

function fillStrip() {
  const strip = $("strip");
  strip.hidden = files.length < 2;
  $("viewer").classList.toggle("with-strip", files.length > 1);
  $("save-all").hidden = files.length < 2;
  strip.replaceChildren(...files.map((entry) => {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "thumb";
    button.title = entry.name;
    const picture = document.createElement("canvas");
    picture.width = 0;
    picture.height = 0;
    const label = document.createElement("span");
    label.textContent = entry.name;
    button.append(picture, label);
    button.addEventListener("click", () => openEntry(entry));
    entry.button = button;
    return button;
  }));
}

function markShown() {
  for (const entry of files) {
    entry.button?.setAttribute("aria-current", String(entry === current));
  }
}

// Each file of the strip drawn small, one after the other, while no file
// is being opened; the end of the next open goes on with the rest.
let drawingThumbnails = false;

async function drawThumbnails() {
  if (drawingThumbnails) {
    return;
  }
  drawingThumbnails = true;
  try {
    for (let entry = nextThumbnail(); entry && !busy; entry = nextThumbnail()) {
      const answer = await worker.ask({
        type: "thumb", bytes: entry.bytes.slice().buffer, module: selectedModule(),
        modulePalette: $("module-palette").checked, side: thumbnailSide, maxPixels, maxSide,
      }, "thumb");
      entry.thumbnail = true;
      if (answer?.pixels) {
        drawPixels(entry.button.querySelector("canvas"), answer);
      }
    }
  } finally {
    drawingThumbnails = false;
  }
}

function nextThumbnail() {
  return files.length > 1 ? files.find((entry) => !entry.thumbnail) : undefined;
}

function forgetThumbnails() {
  for (const entry of files) {
    entry.thumbnail = false;
  }
}

function openNeighbour(step) {
  const at = files.indexOf(current);
  if (files.length > 1 && at >= 0) {
    openEntry(files[(at + step + files.length) % files.length]);
  }
}

// --- saving -----------------------------------------------------------

function download(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function baseName(name) {
  return name.replace(/\.[^.]*$/, "") || "picture";
}

// The PNG that imgconv writes for the file on show, made by the worker
// from the lines it delivered: whole, or with `partial` the lines read and
// paper below (imgconv decode --partial).
async function savePng(asPartial) {
  const name = `${baseName(current.name)}${asPartial ? "-partial" : ""}.png`;
  const answer = await worker.ask({ type: "savePng", partial: asPartial }, "png");
  if (answer?.bytes) {
    download(new Blob([answer.bytes], { type: "image/png" }), name);
    if (asPartial) {
      const { code, lines, height, cause } = partial;
      const words = cause ? `${current.name}: ${cause}` : loadFailure(code, current.name, lines, height);
      setStatus(`${words}${paperRestText(lines, height)}; saved as ${name}`);
    }
  } else if (answer) {
    showError(`${name}: ${answer.text ?? "no picture read to save"}`);
  }
}

// The file on show as an IMG file of the same pixels, written by the
// module that read it.
async function saveImg() {
  const name = `${baseName(current.name)}.img`;
  const answer = await worker.ask({ type: "saveImg" }, "img");
  if (answer === null) {
    return;
  }
  clearError();
  if (answer.code === result.fltOk) {
    download(new Blob([answer.bytes], { type: "application/octet-stream" }), name);
  } else if (answer.code === null) {
    showError(`${name}: ${answer.text ?? "no picture read whole to save"}`);
  } else if (answer.code === result.fltBadDepth && answer.module === "exact") {
    showError(exactDepthFailure(name, answer.depth));
  } else {
    showError(saveFailure(answer.code, name));
  }
}

// A name for each PNG in the zip, none twice: "a.png", "a-2.png", ...
function zipNames(entries) {
  const taken = new Set();
  return entries.map(({ name }) => {
    const base = baseName(name);
    let candidate = `${base}.png`;
    for (let n = 2; taken.has(candidate.toLowerCase()); n++) {
      candidate = `${base}-${n}.png`;
    }
    taken.add(candidate.toLowerCase());
    return candidate;
  });
}

// Every file opened together as the PNG imgconv decode writes, in one zip
// (stored: PNG is compressed already); a file that cannot be read whole is
// left out and named.
async function saveAll() {
  const module = selectedModule();
  const names = zipNames(files);
  const zipped = {};
  const failures = [];
  setBusy(true);
  try {
    for (const [i, entry] of files.entries()) {
      setStatus(`Saving ${i + 1} of ${files.length}: ${entry.name}…`);
      const answer = await worker.ask({
        type: "pngOf", bytes: entry.bytes.slice().buffer, module,
        modulePalette: $("module-palette").checked, maxPixels, maxSide,
      }, "pngOf");
      if (answer === null) {
        setStatus("stopped");
        return;
      }
      if (answer.bytes) {
        zipped[names[i]] = [answer.bytes, { level: 0 }];
      } else {
        failures.push(failureText(entry.name, module, answer, answer.width, answer.height));
      }
    }
  } finally {
    setBusy(false);
  }
  const saved = Object.keys(zipped).length;
  if (saved > 0) {
    download(new Blob([zipSync(zipped)], { type: "application/zip" }), "pictures.zip");
  }
  setStatus(`Saved ${saved} of ${files.length} files as PNG in pictures.zip`);
  if (failures.length > 0) {
    showError(`Not saved: ${failures.join("; ")}`);
  }
}

// --- wiring -----------------------------------------------------------

const converter = setUpConverter(worker, selectedModule);

worker.ready.then(() => converter.moduleReady(), () => {});

$("open-file").addEventListener("change", (event) => {
  openFiles(event.target.files);
  event.target.value = "";
});
// Either box changes how the files are read or drawn: the file on show is
// opened again, and the thumbnails drawn again.
for (const box of ["module-palette", "exact-module"]) {
  $(box).addEventListener("change", () => {
    forgetThumbnails();
    if (current) {
      openEntry(current);
    }
  });
}
$("exact-module").addEventListener("change", () => converter.moduleChanged());
$("stop").addEventListener("click", stop);
$("save-png").addEventListener("click", () => savePng(false));
$("save-partial").addEventListener("click", () => savePng(true));
$("save-img").addEventListener("click", saveImg);
$("save-all").addEventListener("click", saveAll);
$("zoom-fit").addEventListener("click", () => view.fit());
$("zoom-actual").addEventListener("click", () => view.actualSize());
$("zoom-in").addEventListener("click", () => view.zoomIn());
$("zoom-out").addEventListener("click", () => view.zoomOut());

// + and − zoom, 0 fits, 1 shows 1:1; the arrow keys move between the files
// opened together. Keys typed into a form control are its own.
const keys = {
  "+": () => view.zoomIn(), "=": () => view.zoomIn(), "-": () => view.zoomOut(), "_": () => view.zoomOut(),
  "0": () => view.fit(), "1": () => view.actualSize(),
  ArrowLeft: () => openNeighbour(-1), ArrowRight: () => openNeighbour(1),
};
document.addEventListener("keydown", (event) => {
  const typing = event.target.closest?.("input, select, textarea");
  const action = keys[event.key];
  if (typing || !action || event.ctrlKey || event.metaKey || event.altKey || !view.showing) {
    return;
  }
  event.preventDefault();
  action();
});

// Files dropped on the converter are converted (the first); anywhere else
// they are opened.
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  const dropped = event.dataTransfer.files;
  if (dropped.length === 0) {
    return;
  }
  if (event.target.closest && event.target.closest("#converter")) {
    converter.convertFile(dropped[0]);
  } else {
    openFiles(dropped);
  }
});

setBusy(false);
showZoom(1, true);
document.body.dataset.opened = "none";
