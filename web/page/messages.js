// The words for the module's results: imgconv's, from the table both
// share (host/messages/result_texts.h, here as records.js), so that a file
// fails with the same message here as on the command line. Each function
// gives the whole message, the file's name in it.
import { otherResultText, pixelLimitText, probeHeaderBytes, resultTexts } from "./records.js";

// The text for `code` from `operation` ("info", "load" or "save"), its
// {fields} filled in.
function resultText(operation, code, fields) {
  const texts = resultTexts[operation];
  const text = Object.hasOwn(texts, code) ? texts[code] : otherResultText;
  return text.replace(/\{(\w+)\}/g, (_, field) => {
    const value = field === "result" ? code : fields[field];
    if (value === undefined) {
      throw new Error(`no ${field} for "${text}"`);
    }
    return String(value);
  });
}

// fltInfo of the "complete" or "exact" module rejected the file.
export function infoFailure(code, module, file) {
  return resultText("info", code, { file, headerBytes: probeHeaderBytes[module] });
}

// fltLoad ended early, after `delivered` of `height` lines.
export function loadFailure(code, file, delivered, height) {
  return resultText("load", code, { file, line: delivered + 1, height });
}

// The picture's header claims more pixels than `limit`: the words every
// host uses.
export function pixelLimitFailure(file, width, height, limit) {
  const fields = { file, width, height, pixels: width * height, limit };
  return pixelLimitText.replace(/\{(\w+)\}/g, (_, field) => String(fields[field]));
}

// fltSave failed on the output file `file`.
export function saveFailure(code, file) {
  return resultText("save", code, { file });
}

// The exact module failed on a file that uses a feature it does not read;
// the words are imgconv's. header_facts.js finds a header's features, the
// worker's second reading with the complete module those of the codes.
export function exactModuleFeature(feature) {
  switch (feature.kind) {
    case "header":
      return `has ${articleFor(feature.words)} ${feature.words}-word ${feature.name} header, ` +
             "which the exact module does not read";
    case "planes":
      return `has ${feature.planes} planes; the exact module reads 1, 4 or 8`;
    case "version":
      return `has version ${feature.version}; the exact module reads version 1`;
    case "nineWordTrueColour":
      return "has a 9-word header that makes it true colour, which the exact module does not read";
    case "packedPlanes":
      return "has 4 planes with a width that is not a multiple of 8; the exact module packs their bits";
    case "verticalReplication":
      return "uses vertical replication, which the exact module does not expand";
    case "runPastLine":
      return "has a run that reaches past its line, which the exact module refuses";
    case "runPastPlaneRow":
      return "has a run that reaches past its plane row, which the exact module carries into the next row";
    default:
      return "uses a feature the exact module does not read";
  }
}

// "a" or "an" before a number said in words: "an 8-word", "an 11-word",
// "an 18000-word", "a 59-word".
function articleFor(number) {
  const digits = String(number);
  const saidWithEleven = (digits.length === 2 || digits.length === 5) && /^1[18]/.test(digits);
  return digits[0] === "8" || saidWithEleven ? "an" : "a";
}
