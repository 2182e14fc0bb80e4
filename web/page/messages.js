// The words for the module's results: imgconv's, from the table both
// share (host/messages/result_texts.h, here as records.js), so that a file
// fails with the same message here as on the command line. Each function
// gives the whole message, the file's name in it.
import {
  depthRule, noPixelsText, otherResultText, result, pixelLimitText, probeHeaderBytes, resultTexts,
  tooManyColoursText,
} from "./records.js";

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

// The picture's header describes no pixels: the words every host uses.
export function noPixels(file, width, height) {
  const fields = { width, height };
  return `${file}: ` + noPixelsText.replace(/\{(\w+)\}/g, (_, field) => String(fields[field]));
}

// The picture's header claims more pixels than `limit`: the words every
// host uses.
export function pixelLimitFailure(file, width, height, limit) {
  const fields = { file, width, height, pixels: width * height, limit };
  return pixelLimitText.replace(/\{(\w+)\}/g, (_, field) => String(fields[field]));
}

// The loads that end part-way through the file's lines, whose lines read
// so far can be saved with paper below them (imgconv decode --partial):
// the file ends early, or a line's codes are damaged.
export function endsPartWay(code) {
  return code === result.fltReadFailed || code === result.fltLineOverrun;
}

// What a partial save adds to the failure's words: the lines after the
// `delivered` ones, to `height`, written as paper.
export function paperRestText(delivered, height) {
  const first = delivered + 1;
  return first === height ? `; line ${height} written white`
                          : `; lines ${first} to ${height} written white`;
}

// fltSave failed on the output file `file`.
export function saveFailure(code, file) {
  return resultText("save", code, { file });
}

// A depth too small for a picture's colours (the census's count; 257:
// more than 256), in imgconv's words with the page's choices named.
export function tooManyColoursFailure(file, colours, depth) {
  const fields = {
    colours: colours > depthRule.mostPaletteColours ? `more than ${depthRule.mostPaletteColours} colours`
      : `${colours} colour${colours === 1 ? "" : "s"}`,
    depth: `depth ${depth}`,
    holds: 1 << depth,
    instead: `convert it at ${depthRule.trueColourDepth} planes, or at 1 plane with dithering`,
  };
  return `${file}: ` + tooManyColoursText.replace(/\{(\w+)\}/g, (_, field) => String(fields[field]));
}

// The exact module refused to save a picture of more than 1 plane.
export function exactDepthFailure(file, depth) {
  return `${file}: the original host wrote 1 plane only, and this picture has ${depth} bits per ` +
    "pixel; untick \"Read as the original host did\" to save it at its depth";
}
