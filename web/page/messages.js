// The words for the module's results, the same as imgconv's, so that a
// file fails with the same message here as on the command line. Each text
// follows "NAME: ".

// fltInfo rejected the file.
export function infoFailure(code) {
  if (code === -7) {
    return "not an IMG file (fewer than the 20 bytes of a header)";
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
