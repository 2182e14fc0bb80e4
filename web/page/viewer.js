// The page: opens IMG files through the worker that holds the modules (the
// complete one unless "Exact module" is ticked), draws each strip of lines
// as it arrives, saves it as PNG or IMG, and converts PNG or JPEG
// pictures to IMG files at the depth chosen.
import {
  exactDepthFailure,
  infoFailure,
  loadFailure,
  pixelLimitFailure,
  saveFailure,
  tooManyColoursFailure,
} from "./messages.js";
import { depthRule, imgfilterDefaultMaxPixels, result } from "./records.js";

// The largest picture drawn: every host's pixel limit (a hostile header can
// claim 65535 x 65535), and the longest side a canvas takes.
const maxPixels = imgfilterDefaultMaxPixels;
const maxSide = 32767;
// The largest picture converted: the IMG header holds at most 65535 a
// side, and the browser decodes the whole picture into RGBA first.
const maxConvertSide = 65535;
const maxConvertPixels = 1 << 25;
// The largest and smallest enlargement of a small picture, a whole factor
// so that its pixels stay sharp, and the most of the window's height it
// takes.
const maxZoom = 8;
const heightShare = 0.7;

const $ = (id) => document.getElementById(id);
const canvas = $("canvas");
const context = canvas.getContext("2d");

let worker = null;
let workerReady = null;
let canSave = false;
let current = null; // { name, bytes } of the file on show
let busy = false;
let readWhole = false; // the file on show was read to its last line

function startWorker() {
  worker = new Worker(new URL("worker.js", import.meta.url), { type: "module" });
  workerReady = new Promise((resolve, reject) => {
    worker.addEventListener("message", function first(event) {
      if (event.data.type === "ready") {
        canSave = event.data.canSave;
        worker.removeEventListener("message", first);
        resolve();
      } else if (event.data.type === "failed") {
        reject(new Error(event.data.text));
      }
    });
    worker.addEventListener("error", (event) => reject(new Error(event.message)));
  });
  workerReady.then(
    () => {
      $("convert-file").disabled = !canSave;
      if (!canSave) {
        showConvertError("This build of the module cannot write IMG files.");
      }
    },
    (error) => showError(error.message),
  );
}

function showError(text) {
  $("error").textContent = text;
  $("error").hidden = false;
}

function clearError() {
  $("error").textContent = "";
  $("error").hidden = true;
}

function showConvertError(text) {
  $("convert-error").textContent = text;
  $("convert-error").hidden = false;
}

function setStatus(text) {
  $("status").textContent = text;
}

function setBusy(value) {
  busy = value;
  $("stop").disabled = !value;
  $("save-png").disabled = value || !readWhole;
  $("save-img").disabled = value || !readWhole || !canSave;
  document.body.dataset.state = value ? "busy" : "idle";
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

function selectedModule() {
  return $("exact-module").checked ? "exact" : "complete";
}

function hideInfo() {
  $("info").hidden = true;
  for (const cell of $("info").querySelectorAll("dd")) {
    cell.textContent = "";
  }
}

// The whole factor a picture is enlarged by: as large as fits the frame's
// width and most of the window's height, at least 1 (a larger picture is
// scrolled in its frame).
function zoomFor(width, height) {
  const section = $("canvas-frame").parentElement;
  const style = getComputedStyle(section);
  const room = section.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const across = Math.floor(room / Math.max(width, 1));
  const down = Math.floor((window.innerHeight * heightShare) / Math.max(height, 1));
  return Math.max(1, Math.min(maxZoom, across, down));
}

function showInfo(name, info) {
  $("info-name").textContent = name;
  $("info-size").textContent = `${info.width} × ${info.height} pixels`;
  $("info-depth").textContent = depthText(info.bitsPerPixel, null);
  $("info-resolution").textContent = `${info.xResolution} × ${info.yResolution} dpi`;
  $("info-compression").textContent = info.compression;
  $("info-bytes").textContent = `${info.sizeInBytes}`;
  $("info").hidden = false;
}

// Shows one file: probe, then the lines as the module delivers them.
async function openBytes(name, bytes) {
  if (busy) {
    stop();
  }
  current = { name, bytes };
  readWhole = false;
  document.body.dataset.opened = "busy";
  clearError();
  hideInfo();
  canvas.width = 0;
  canvas.height = 0;
  canvas.style.width = "";
  canvas.style.height = "";
  setStatus(`Opening ${name}…`);
  setBusy(true);
  try {
    await workerReady;
  } catch {
    setBusy(false);
    return;
  }
  const job = worker;
  const module = selectedModule();
  let info = null;
  await new Promise((resolve) => {
    const onMessage = (event) => {
      const message = event.data;
      if (message.type === "info") {
        info = message.info;
        showInfo(name, info);
        if (info.width * info.height <= maxPixels && info.width <= maxSide && info.height <= maxSide) {
          canvas.width = info.width;
          canvas.height = info.height;
          const zoom = zoomFor(info.width, info.height);
          canvas.style.width = `${info.width * zoom}px`;
          canvas.style.height = `${info.height * zoom}px`;
        }
      } else if (message.type === "bitmap") {
        $("info-depth").textContent = depthText(info.bitsPerPixel, message);
      } else if (message.type === "strip") {
        const image = new ImageData(new Uint8ClampedArray(message.pixels), message.width, message.rows);
        context.putImageData(image, 0, message.y);
        setStatus(`${name}: ${message.y + message.rows} of ${info.height} lines`);
      } else if (message.type === "opened") {
        job.removeEventListener("message", onMessage);
        finishOpen(name, module, info, message);
        resolve();
      }
    };
    job.addEventListener("message", onMessage);
    job.addEventListener("stopped", () => resolve(), { once: true });
    job.postMessage({ type: "open", bytes: bytes.slice().buffer, module,
                      modulePalette: $("module-palette").checked, maxPixels, maxSide });
  });
}

function finishOpen(name, module, info, { code, stage, lines, text, cause }) {
  readWhole = stage === "load" && code === result.fltOk && lines > 0 && lines === info.height;
  setBusy(false);
  const by = `with the ${module} module`;
  if (stage === "exception") {
    setStatus("");
    showError(`${name}: ${text}`);
    restartWorker();
  } else if (stage === "info") {
    setStatus("");
    showError(cause ? `${name}: ${cause}` : infoFailure(code, module, name));
  } else if (stage === "size") {
    setStatus("");
    showError(info.width * info.height > maxPixels
      ? pixelLimitFailure(name, info.width, info.height, maxPixels)
      : `${name}: the picture is ${info.width} × ${info.height} pixels, more than the ` +
        `${maxSide} on a side a canvas here takes`);
  } else if (code !== result.fltOk) {
    setStatus(`${name}: ${lines} of ${info.height} lines shown ${by}`);
    showError(cause ? `${name}: ${cause}` : loadFailure(code, name, lines, info.height));
  } else if (info.width === 0 || info.height === 0) {
    setStatus(`${name}: the image has no pixels (${info.width} x ${info.height})`);
  } else {
    setStatus(`${name}: ${info.height} lines shown ${by}`);
  }
  document.body.dataset.opened = stage === "load" && code === result.fltOk ? "ok" : "error";
}

function restartWorker() {
  worker.terminate();
  worker.dispatchEvent(new Event("stopped"));
  startWorker();
}

// Ends a decode at once: the worker goes, a new one comes.
function stop() {
  restartWorker();
  setBusy(false);
  setStatus(current ? `${current.name}: stopped` : "");
  document.body.dataset.opened = "stopped";
}

async function openFile(file) {
  openBytes(file.name, new Uint8Array(await file.arrayBuffer()));
}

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

// Asks the worker for `request` and gives its answer of type `answerType`,
// or null when the worker was stopped first.
function askWorker(request, answerType, transfer = []) {
  const job = worker;
  return new Promise((resolve) => {
    const onMessage = (event) => {
      if (event.data.type === answerType) {
        job.removeEventListener("message", onMessage);
        resolve(event.data);
      }
    };
    job.addEventListener("message", onMessage);
    job.addEventListener("stopped", () => resolve(null), { once: true });
    job.postMessage(request, transfer);
  });
}

// The PNG that imgconv writes for the file on show, made by the worker
// from the lines it delivered.
async function savePng() {
  const name = `${baseName(current.name)}.png`;
  const answer = await askWorker({ type: "savePng" }, "png");
  if (answer?.bytes) {
    download(new Blob([answer.bytes], { type: "image/png" }), name);
  } else if (answer) {
    showError(`${name}: ${answer.text ?? "no picture read whole to save"}`);
  }
}

// The file on show as an IMG file of the same pixels, written by the
// module that read it.
async function saveImg() {
  const name = `${baseName(current.name)}.img`;
  const answer = await askWorker({ type: "saveImg" }, "img");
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

// --- conversion -------------------------------------------------------

// The box's whole number, or null when it holds none or one out of range.
function wholeNumberIn(id, lowest, highest) {
  const text = $(id).value.trim();
  const value = Number(text);
  return text !== "" && Number.isInteger(value) && value >= lowest && value <= highest ? value : null;
}

// The depth chosen: "auto" or a number of bits a pixel.
function chosenDepth() {
  const value = $("depth").value;
  return value === "auto" ? value : Number(value);
}

// The depth choice: auto, then every depth a save writes. The exact module
// writes 1 plane only, so with it ticked the others are not offered; the
// method and threshold apply to 1 plane alone.
function fillDepthChoice() {
  const names = { 1: "1 plane (black and white)", [depthRule.trueColourDepth]: "24 planes (true colour)" };
  const options = [["auto", "auto"],
                   ...depthRule.saveDepths.map((depth) => [String(depth), names[depth] ??
                     `${depth} planes (${1 << depth} colours)`])];
  $("depth").replaceChildren(...options.map(([value, text]) => new Option(text, value)));
}

function updateDepthChoice() {
  const exact = selectedModule() === "exact";
  for (const option of $("depth").options) {
    option.disabled = exact && option.value !== "1";
  }
  if (exact) {
    $("depth").value = "1";
  }
  $("depth-hint").textContent = exact
    ? "With Exact module ticked the picture is written by the exact module, which writes 1 plane " +
      "only: untick it for auto and the colour depths."
    : "Auto writes the fewest planes that hold the picture's colours without loss: 1 for black and " +
      "white or two colours, 2, 4 or 8 with a palette, 24 for more than 256 colours. Method and " +
      "threshold make the 1-plane picture.";
  const onePlane = chosenDepth() === 1;
  $("method").disabled = !onePlane;
  $("threshold").disabled = !onePlane;
}

// The picture last given to the converter, for the offers after a refusal.
let lastConverted = null;

async function convertFile(file) {
  lastConverted = file;
  $("convert-error").hidden = true;
  $("convert-offers").hidden = true;
  $("download-img").hidden = true;
  const status = $("convert-status");
  status.textContent = `Converting ${file.name}…`;
  document.body.dataset.converted = "busy";
  const fail = (text) => {
    status.textContent = "";
    showConvertError(`${file.name}: ${text}`);
    document.body.dataset.converted = "error";
  };
  // An empty Resolution box records the picture's own (as imgconv does
  // without --dpi); an empty Threshold box is no threshold.
  // The threshold makes the 1-plane picture alone.
  const onePlane = chosenDepth() === 1;
  const threshold = onePlane ? wholeNumberIn("threshold", 0, 100) : null;
  const resolutionText = $("resolution").value.trim();
  const resolution = resolutionText === "" ? null : wholeNumberIn("resolution", 0, 50800);
  if (onePlane && threshold === null) {
    fail("the threshold takes a whole number from 0 to 100");
    return;
  }
  if (resolutionText !== "" && resolution === null) {
    fail("the resolution takes a whole number of dots per inch from 0 to 50800, or none for the picture's own");
    return;
  }
  const bytes = await file.arrayBuffer();
  await workerReady;
  const answer = await askWorker({
    type: "convert", bytes, module: selectedModule(), depth: chosenDepth(), method: $("method").value,
    threshold, resolution, maxPixels: maxConvertPixels, maxSide: maxConvertSide,
  }, "converted", [bytes]);
  if (answer === null) {
    fail("stopped");
    return;
  }
  if (answer.refused) {
    status.textContent = "";
    showConvertError(tooManyColoursFailure(file.name, answer.refused.colours, answer.refused.depth));
    $("convert-offers").hidden = false;
    document.body.dataset.converted = "error";
    return;
  }
  if (answer.code === null) {
    fail(answer.text);
    if (answer.exception) {
      restartWorker();
    }
    return;
  }
  const { width, height } = answer;
  const name = `${baseName(file.name)}.img`;
  if (answer.code !== result.fltOk) {
    status.textContent = "";
    showConvertError(saveFailure(answer.code, name));
    document.body.dataset.converted = "error";
    return;
  }
  const link = $("download-img");
  if (link.href) {
    URL.revokeObjectURL(link.href);
  }
  link.href = URL.createObjectURL(new Blob([answer.bytes], { type: "application/octet-stream" }));
  link.download = name;
  link.textContent = `Download ${name}`;
  link.hidden = false;
  status.textContent = `${file.name}: ${width} × ${height} pixels, ` +
                       `${planesText(answer.depth, answer.colours)}, ${answer.bytes.length} bytes`;
  document.body.dataset.converted = "ok";
}

// "1 plane", "4 planes (9 colours)", "24 planes (true colour)".
function planesText(depth, colours) {
  const planes = `${depth} plane${depth === 1 ? "" : "s"}`;
  if (depth === depthRule.trueColourDepth) {
    return `${planes} (true colour)`;
  }
  return colours ? `${planes} (${colours} colour${colours === 1 ? "" : "s"})` : planes;
}

// After a refusal: the same picture at 24 planes, or at 1 plane dithered.
function convertAgain(depth, method) {
  $("depth").value = String(depth);
  if (method) {
    $("method").value = method;
  }
  updateDepthChoice();
  convertFile(lastConverted);
}

// --- wiring -----------------------------------------------------------

$("open-file").addEventListener("change", (event) => {
  const [file] = event.target.files;
  if (file) {
    openFile(file);
  }
  event.target.value = "";
});
$("convert-file").addEventListener("change", (event) => {
  const [file] = event.target.files;
  if (file) {
    convertFile(file);
  }
  event.target.value = "";
});
// Either box changes how the file on show is read or drawn: it is opened
// again.
for (const box of ["module-palette", "exact-module"]) {
  $(box).addEventListener("change", () => {
    if (current) {
      openBytes(current.name, current.bytes);
    }
  });
}
$("exact-module").addEventListener("change", updateDepthChoice);
$("depth").addEventListener("change", updateDepthChoice);
$("stop").addEventListener("click", stop);
$("save-png").addEventListener("click", savePng);
$("save-img").addEventListener("click", saveImg);
$("offer-true-colour").addEventListener("click", () => convertAgain(depthRule.trueColourDepth));
$("offer-dither").addEventListener("click", () => convertAgain(1, "dither"));

// A file dropped on the converter is converted; anywhere else it is opened.
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  const [file] = event.dataTransfer.files;
  if (!file) {
    return;
  }
  if (event.target.closest && event.target.closest("#converter")) {
    convertFile(file);
  } else {
    openFile(file);
  }
});

fillDepthChoice();
updateDepthChoice();
startWorker();
setBusy(false);
document.body.dataset.opened = "none";
