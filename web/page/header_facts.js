// What an IMG file's header says, read by the page itself for one purpose:
// to name the feature that keeps the exact module from reading a file that
// the complete module reads. The modules decide whether a file is read;
// this only puts a name to the difference.
//
//   bytes  word  field
//   0-1    0     version
//   2-3    1     header length in words
//   4-5    2     planes
//   6-15   3-7   pattern length, pixel size, width, height
//   16-17  8     9-word headers: 3 marks true colour (blue, green, red)
//   16-19        longer headers: "XIMG", "STTT" or "TIMG", or none
//
// A header of 9 + 2^planes words (up to 4 planes) without a signature is
// HyperPaint's: one word, then its colours.

// What the exact module reads: version 1, 8- or 9-word headers, these planes.
const exactVersion = 1;
const exactHeaderWords = [8, 9];
const exactPlanes = [1, 4, 8];
// The ninth word's value that makes a 9-word file true colour.
const nineWordTrueColour = 3;
// The bytes that show a longer header's signature: the 8 words, the
// signature and the word after it.
const signatureBytes = 22;

function word(bytes, at) {
  return (bytes[at] << 8) | bytes[at + 1];
}

// The header's words, or null when the file is shorter than the 8 words
// every header has.
export function readHeader(bytes) {
  if (bytes.length < 16) {
    return null;
  }
  const headerWords = word(bytes, 2);
  return {
    version: word(bytes, 0),
    headerWords,
    planes: word(bytes, 4),
    width: word(bytes, 12),
    ninthWord: headerWords === 9 && bytes.length >= 18 ? word(bytes, 16) : null,
    signature: bytes.length >= signatureBytes ? String.fromCharCode(...bytes.subarray(16, 20)) : "",
  };
}

// The kind of a header longer than 9 words, as its writers name it.
export function headerKind({ headerWords, planes, signature }) {
  if (headerWords >= 11 && ["XIMG", "STTT", "TIMG"].includes(signature)) {
    return signature;
  }
  if (planes >= 1 && planes <= 4 && headerWords === 9 + (1 << planes)) {
    return "HyperPaint";
  }
  return "extended";
}

// The first feature of a header that keeps the exact module's probe from
// accepting it, in the order imgconv names them: the header's length, the
// planes, the version. Null when the probe takes the header.
//
//   { kind: "header", words, name }        name: headerKind's
//   { kind: "planes", planes }
//   { kind: "version", version }
export function exactProbeFeature(header) {
  if (!exactHeaderWords.includes(header.headerWords)) {
    return { kind: "header", words: header.headerWords, name: headerKind(header) };
  }
  if (!exactPlanes.includes(header.planes)) {
    return { kind: "planes", planes: header.planes };
  }
  if (header.version !== exactVersion) {
    return { kind: "version", version: header.version };
  }
  return null;
}

// The first feature of a header that the exact probe takes but its loader
// reads otherwise than the complete module, in imgconv's order: the 9-word
// true-colour mark (read as planes), and 4 planes whose width is not a
// multiple of 8 (the exact module packs their bits, the complete one pads
// every plane row to whole bytes). Null when there is neither.
//
//   { kind: "nineWordTrueColour" }
//   { kind: "packedPlanes" }
export function exactLoaderFeature(header) {
  if (header.ninthWord === nineWordTrueColour) {
    return { kind: "nineWordTrueColour" };
  }
  if (header.planes === 4 && header.width % 8 !== 0) {
    return { kind: "packedPlanes" };
  }
  return null;
}
