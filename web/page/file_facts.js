// Why the exact module fails on a file that the complete module reads, in
// imgconv's words: the scan every host shares (host/facts/exact_gap.c),
// compiled into imgfilter-facts.wasm (web/host/file_facts.c). The page
// names the feature; the modules alone decide whether a file is read.
export class FileFacts {
  #exports;

  // The exports of imgfilter-facts.wasm, instantiated with no imports.
  constructor(exports) {
    this.#exports = exports;
  }

  // The words for the feature of `file` (a Uint8Array) that made the exact
  // module's fltInfo fail with `code`; null when none explains it.
  exactInfoFailure(file, code) {
    this.#scan(file);
    return this.#text(this.#exports.exactInfoFailureText(code));
  }

  // The same for its fltLoad (a file that ends early whatever reads it is
  // truncated, not a feature).
  exactLoadFailure(file, code) {
    this.#scan(file);
    return this.#text(this.#exports.exactLoadFailureText(code));
  }

  // The header of `file` described as imgconv info describes it ("plain
  // 8-word header, 1 plane, standard palette"); null from a facts wasm
  // built without the description.
  headerText(file) {
    if (typeof this.#exports.headerText !== "function") {
      return null;
    }
    this.#scan(file);
    return this.#text(this.#exports.headerText());
  }

  #scan(file) {
    const { memory, pieceAddress, pieceSize, scanBegin, scanEnd, scanFeed } = this.#exports;
    const size = pieceSize();
    const piece = new Uint8Array(memory.buffer, pieceAddress(), size);
    scanBegin();
    for (let at = 0; at < file.length; at += size) {
      const part = file.subarray(at, at + size);
      piece.set(part);
      scanFeed(part.length);
    }
    scanEnd();
  }

  #text(length) {
    if (length === 0) {
      return null;
    }
    const { memory, textAddress } = this.#exports;
    return new TextDecoder().decode(new Uint8Array(memory.buffer, textAddress(), length));
  }
}
