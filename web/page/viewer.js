// The page: opens IMG files through the worker that holds the modules (the
// complete one unless "Exact module" is ticked), draws each strip of lines
// as it arrives, saves the canvas as PNG, and converts PNG or JPEG
// pictures to 1-plane IMG files.
import { exactModuleFeature, infoFailure, loadFailure, saveFailure } from "./messages.js";
import { result } from "./records.js";

// The largest picture drawn: a canvas of more pixels would take too much
// memory, and a hostile header can claim 65535 x 65535.
const maxPixels = 1 << 25;
const maxSide = 32767;
// The largest picture converted: the IMG header holds at most 65535.
const maxConvertSide = 65535;

const $ = (id) => document.getElementById(id);
const canvas = $("canvas");
const context = canvas.getContext("2d");

let worker = null;
let workerReady = null;
let canSave = false;
let current = null; // { name, bytes } of the file on show
let busy = false;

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
  $("save-png").disabled = value || canvas.width === 0 || canvas.height === 0;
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
  document.body.dataset.opened = "busy";
  clearError();
  $("info").hidden = true;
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
          // Small pictures are shown enlarged by a whole factor, pixels kept sharp.
          const zoom = Math.max(1, Math.min(8, Math.floor(Math.min(880 / Math.max(info.width, 1),
                                                                  480 / Math.max(info.height, 1)))));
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

function finishOpen(name, module, info, { code, stage, lines, text, feature }) {
  setBusy(false);
  const by = `with the ${module} module`;
  if (stage === "exception") {
    setStatus("");
    showError(`${name}: ${text}`);
    restartWorker();
  } else if (stage === "info") {
    setStatus("");
    showError(feature ? `${name}: ${exactModuleFeature(feature)}` : infoFailure(code, module, name));
  } else if (stage === "size") {
    setStatus("");
    showError(`${name}: the picture is ${info.width} × ${info.height} pixels, too large to show ` +
              `here (at most ${maxSide} on a side and ${maxPixels} pixels in all)`);
  } else if (code !== result.fltOk) {
    setStatus(`${name}: ${lines} of ${info.height} lines shown ${by}`);
    showError(feature ? `${name}: ${exactModuleFeature(feature)}`
                      : loadFailure(code, name, lines, info.height));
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

function savePng() {
  canvas.toBlob((blob) => download(blob, `${baseName(current.name)}.png`), "image/png");
}

// --- conversion -------------------------------------------------------

async function convertFile(file) {
  $("convert-error").hidden = true;
  $("download-img").hidden = true;
  const status = $("convert-status");
  status.textContent = `Converting ${file.name}…`;
  document.body.dataset.converted = "busy";
  const fail = (text) => {
    status.textContent = "";
    showConvertError(`${file.name}: ${text}`);
    document.body.dataset.converted = "error";
  };
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { colorSpaceConversion: "none",
                                             premultiplyAlpha: "none" });
  } catch {
    fail("the browser cannot decode this file as a PNG or JPEG picture");
    return;
  }
  const { width, height } = bitmap;
  if (width > maxConvertSide || height > maxConvertSide || width * height > maxPixels) {
    bitmap.close();
    fail(width > maxConvertSide || height > maxConvertSide
      ? `${width} x ${height} pixels is too large for an IMG file (at most 65535 x 65535)`
      : `${width} x ${height} pixels is too large to convert here (at most ${maxPixels} pixels)`);
    return;
  }
  const scratch = new OffscreenCanvas(width, height);
  const scratchContext = scratch.getContext("2d", { colorSpace: "srgb" });
  scratchContext.drawImage(bitmap, 0, 0);
  bitmap.close();
  const rgba = scratchContext.getImageData(0, 0, width, height).data;
  const threshold = Number($("threshold").value);
  const resolution = Number($("resolution").value);
  if (!Number.isInteger(threshold) || threshold < 0 || threshold > 100) {
    fail("the threshold takes a whole number from 0 to 100");
    return;
  }
  if (!Number.isInteger(resolution) || resolution < 1 || resolution > 50800) {
    fail("the resolution takes a whole number of dots per inch from 1 to 50800");
    return;
  }
  await workerReady;
  const job = worker;
  const answer = await new Promise((resolve) => {
    const onMessage = (event) => {
      if (event.data.type === "converted") {
        job.removeEventListener("message", onMessage);
        resolve(event.data);
      }
    };
    job.addEventListener("message", onMessage);
    job.addEventListener("stopped", () => resolve(null), { once: true });
    job.postMessage({ type: "convert", width, height, rgba: rgba.buffer,
                      method: $("method").value, threshold, resolution }, [rgba.buffer]);
  });
  if (answer === null) {
    fail("stopped");
    return;
  }
  if (answer.code === null) {
    fail(answer.text);
    restartWorker();
    return;
  }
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
  status.textContent = `${file.name}: ${width} × ${height} pixels, 1 plane, ` +
                       `${answer.bytes.length} bytes`;
  document.body.dataset.converted = "ok";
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
$("stop").addEventListener("click", stop);
$("save-png").addEventListener("click", savePng);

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

startWorker();
setBusy(false);
document.body.dataset.opened = "none";
