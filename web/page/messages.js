// The words for the module's results, the same as imgconv's, so that a
// file fails with the same message here as on the command line. Each text
// follows "NAME: ".

// fltInfo of the "complete" or "exact" module rejected the file: the
// complete module probes files of 16 bytes or more, the exact one needs 20.
export function infoFailure(code, module) {
  if (code === -7) {
    return `not an IMG file (fewer than the ${module === "exact" ? 20 : 16} bytes of a header)`;
  }
  if (code === -9) {
    return "not an IMG file";
  }
  return `the filter module failed with result ${code}`;
}

// fltLoad ended early, after `delivered` of `height` lines.
export function loadFailure(code, delivered, height) {
  const line = delivered + 1;
  switch (code) {
    case -7:
      return `truncated: ends in line ${line} of ${height}`;
    case 0:
      return `damaged: the codes of line ${line} of ${height} run past its end`;
    case -1:
      return "out of memory";
    case -9:
      return "the filter module refused to load it";
    case -27:
      return "the filter module refused the bitmap depth";
    default:
      return `the filter module failed with result ${code}`;
  }
}

// fltSave failed; these follow the output file's name.
export function saveFailure(code) {
  switch (code) {
    case -14:
      return "cannot be created";
    case -5:
      return "cannot be written";
    case -1:
      return "out of memory";
    case -27:
      return "the filter module refused the depth";
    default:
      return `the filter module failed with result ${code}`;
  }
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
