// The converter: a PNG or JPEG picture to the IMG file `imgconv encode`
// writes with the same options, previewed beside the picture. Every change
// of an option converts the picture chosen again at once: the preview (the
// written file read back by the module that wrote it), its size and the
// download follow the options on show. Conversions run one at a time; a
// change made while one runs is converted when it ends, and only the last
// one's result is shown.
import { saveFailure, tooManyColoursFailure } from "./messages.js";
import { drawPixels } from "./picture_view.js";
import { depthRule, result } from "./records.js";

// The largest picture converted: the IMG header holds at most 65535 a
// side, and the browser decodes the whole picture into RGBA first.
const maxConvertSide = 65535;
const maxConvertPixels = 1 << 25;

const $ = (id) => document.getElementById(id);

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

// "1 plane", "4 planes (9 colours)", "24 planes (true colour)".
function planesText(depth, colours) {
  const planes = `${depth} plane${depth === 1 ? "" : "s"}`;
  if (depth === depthRule.trueColourDepth) {
    return `${planes} (true colour)`;
  }
  return colours ? `${planes} (${colours} colour${colours === 1 ? "" : "s"})` : planes;
}

function baseName(name) {
  return name.replace(/\.[^.]*$/, "") || "picture";
}

// The options on show, or { problem } with the words for a box that holds
// no value it takes. The threshold and invert make the 1-plane picture
// alone; an empty Resolution box records the picture's own, as imgconv
// does without --dpi.
function chosenOptions(module) {
  const depth = chosenDepth();
  const onePlane = depth === 1;
  const threshold = onePlane ? wholeNumberIn("threshold", 0, 100) : null;
  const resolutionText = $("resolution").value.trim();
  const resolution = resolutionText === "" ? null : wholeNumberIn("resolution", 0, 50800);
  if (onePlane && threshold === null) {
    return { problem: "the threshold takes a whole number from 0 to 100" };
  }
  if (resolutionText !== "" && resolution === null) {
    return { problem: "the resolution takes a whole number of dots per inch from 0 to 50800, or none for the " +
                      "picture's own" };
  }
  return { module, depth, method: $("method").value, threshold, invert: onePlane && $("invert").checked,
           resolution };
}

// The converter's controls wired to `worker` (a PageWorker); selectedModule()
// gives "complete" or "exact". Gives { convertFile(file), moduleChanged(),
// moduleReady() }.
export function setUpConverter(worker, selectedModule) {
  let source = null; // { file, id, bytes } of the picture chosen
  let sources = 0;
  let running = false;
  let again = false;

  const status = $("convert-status");

  function showProblem(text) {
    status.textContent = "";
    $("convert-error").textContent = text;
    $("convert-error").hidden = false;
    $("download-img").hidden = true;
    document.body.dataset.converted = "error";
  }

  function clearResult() {
    $("convert-error").hidden = true;
    $("convert-offers").hidden = true;
  }

  // The depth choice: auto, then every depth a save writes. The original
  // host's module writes 1 plane only, so with its box ticked the others
  // are not offered; the method, threshold and invert apply to 1 plane
  // alone.
  function fillDepthChoice() {
    const names = { auto: "auto (fewest planes, no loss)", 1: "1 plane (black and white)",
                    [depthRule.trueColourDepth]: "24 planes (true colour)" };
    const values = ["auto", ...depthRule.saveDepths.map(String)];
    $("depth").replaceChildren(...values.map((value) =>
      new Option(names[value] ?? `${value} planes (${1 << Number(value)} colours)`, value)));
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
      ? "Read as the original host did: files are written as the original host wrote them, 1 plane " +
        "only. Untick it for auto and the colour depths."
      : "Auto writes the fewest planes that hold the picture's colours without loss: 1 for black and " +
        "white or two colours, 2, 4 or 8 with a palette, 24 for more than 256 colours. Method, " +
        "threshold and invert make the 1-plane picture.";
    const onePlane = chosenDepth() === 1;
    for (const id of ["method", "threshold", "invert"]) {
      $(id).disabled = !onePlane;
    }
  }

  // Converts the picture chosen with the options on show; a call while a
  // conversion runs has it run again when it ends.
  async function refresh() {
    if (source === null) {
      return;
    }
    document.body.dataset.converted = "busy";
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        await convertOnce();
      } while (again);
    } finally {
      running = false;
    }
  }

  async function convertOnce() {
    const { file, id, bytes } = source;
    clearResult();
    const options = chosenOptions(selectedModule());
    if (options.problem) {
      showProblem(`${file.name}: ${options.problem}`);
      return;
    }
    status.textContent = `Converting ${file.name}…`;
    await worker.ready;
    const answer = await worker.ask({
      type: "convert", sourceId: id, bytes, ...options,
      maxPixels: maxConvertPixels, maxSide: maxConvertSide,
    }, "converted");
    if (again) {
      return; // the options or the picture changed meanwhile: the next one shows
    }
    showAnswer(file, answer);
  }

  function showAnswer(file, answer) {
    if (answer === null) {
      showProblem(`${file.name}: stopped`);
    } else if (answer.refused) {
      showProblem(tooManyColoursFailure(file.name, answer.refused.colours, answer.refused.depth));
      $("convert-offers").hidden = false;
      $("convert-preview").parentElement.hidden = true;
    } else if (answer.code === null) {
      showProblem(`${file.name}: ${answer.text}`);
      if (answer.exception) {
        worker.restart();
      }
    } else if (answer.code !== result.fltOk) {
      showProblem(saveFailure(answer.code, `${baseName(file.name)}.img`));
    } else {
      showConverted(file, answer);
    }
  }

  function showConverted(file, { bytes, width, height, depth, colours, preview }) {
    const name = `${baseName(file.name)}.img`;
    const link = $("download-img");
    if (link.href) {
      URL.revokeObjectURL(link.href);
    }
    link.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    link.download = name;
    link.textContent = `Download ${name}`;
    link.title = name;
    link.hidden = false;
    if (preview) {
      drawPixels($("convert-preview"), preview);
    }
    $("convert-preview").parentElement.hidden = !preview;
    status.textContent = `${file.name}: ${width} × ${height} pixels, ${planesText(depth, colours)}, ` +
                         `${bytes.length} bytes`;
    document.body.dataset.converted = "ok";
  }

  // The picture as the browser shows it, beside the preview.
  async function showOriginal(file) {
    const original = $("convert-original");
    try {
      const bitmap = await createImageBitmap(file);
      original.width = bitmap.width;
      original.height = bitmap.height;
      original.getContext("2d").drawImage(bitmap, 0, 0);
      bitmap.close();
      original.parentElement.hidden = false;
    } catch {
      original.parentElement.hidden = true;
    }
  }

  async function convertFile(file) {
    const bytes = await file.arrayBuffer();
    source = { file, id: ++sources, bytes };
    $("download-img").hidden = true;
    $("convert-previews").hidden = false;
    $("convert-preview").parentElement.hidden = true;
    showOriginal(file);
    refresh();
  }

  // After a refusal: the same picture at 24 planes, or at 1 plane dithered.
  function convertAgain(depth, method) {
    $("depth").value = String(depth);
    if (method) {
      $("method").value = method;
    }
    updateDepthChoice();
    refresh();
  }

  $("convert-file").addEventListener("change", (event) => {
    const [file] = event.target.files;
    if (file) {
      convertFile(file);
    }
    event.target.value = "";
  });
  for (const id of ["depth", "method", "invert"]) {
    $(id).addEventListener("change", () => {
      updateDepthChoice();
      refresh();
    });
  }
  for (const id of ["threshold", "resolution"]) {
    $(id).addEventListener("input", refresh);
  }
  $("offer-true-colour").addEventListener("click", () => convertAgain(depthRule.trueColourDepth));
  $("offer-dither").addEventListener("click", () => convertAgain(1, "dither"));

  fillDepthChoice();
  updateDepthChoice();

  return {
    convertFile,
    moduleChanged() {
      updateDepthChoice();
      refresh();
    },
    moduleReady() {
      $("convert-file").disabled = !worker.canSave;
      if (!worker.canSave) {
        showProblem("This build of the module cannot write IMG files.");
      }
    },
  };
}
