// The page's side of the module's C interface: builds the request records
// in the module's memory at their 32-bit byte offsets (wasm32 has 32-bit
// pointers, so these are the offsets of the original interface), calls
// fltInfo, fltLoad and fltSave, and serves the host routines. The sizes,
// offsets and codes come from records.js, which the build prints from the
// C headers.
import { WebKernel } from "./web_kernel.js";
import {
  FltFileInfo,
  FltInfoRequest,
  FltLoadRequest,
  FltSaveRequest,
  HostBitmap,
  fltFormatImg,
  fltRowRecordPolarityOffset,
  kernelOpen,
  lineDepths,
  PaletteEntry,
  result,
} from "./records.js";

// The row record the page hands to a save; the module reads its byte at
// fltRowRecordPolarityOffset.
const rowRecordSize = 16;

// Which of web_host.c's routines webRoutineAddress gives.
const routine = { line: 0, prepareRows: 1, releaseRows: 2, fetchRow: 3 };

// The load's input buffer; any size above the 18-byte header works.
const readBufferSize = 65536;

export class ModuleHost {
  static async create(wasmBytes, kernelOptions) {
    const host = new ModuleHost(new WebKernel(kernelOptions));
    const { instance } = await WebAssembly.instantiate(wasmBytes, { env: host.imports() });
    host.instance = instance;
    host.kernel.attach(instance);
    return host;
  }

  constructor(kernel) {
    this.kernel = kernel;
    this.onLine = null;
    this.rows = null;
  }

  get canSave() {
    return typeof this.instance.exports.fltSave === "function";
  }

  imports() {
    return {
      ...this.kernel.imports(),
      hostLine: (_info, _bitmap, line, flags, index) =>
        this.onLine ? this.onLine(line >>> 0, index, flags) : result.fltOk,
      hostPrepareRows: (...args) => this.prepareRows(...args),
      hostFetchRow: (...args) => this.fetchRow(...args),
      hostReleaseRows: (...args) => this.releaseRows(...args),
    };
  }

  // Memory for the page's own records, from the same allocator the module
  // uses; zero-filled so that unused fields are 0.
  allocZeroed(size) {
    const address = this.kernel.alloc(size);
    if (address === 0) {
      throw new Error("the page ran out of memory for its records");
    }
    this.kernel.bytes().fill(0, address, address + size);
    return address;
  }

  allocString(text) {
    const encoded = new TextEncoder().encode(text);
    const address = this.allocZeroed(encoded.length + 1);
    this.kernel.bytes().set(encoded, address);
    return address;
  }

  // fltInfo on a file the page has added: the host opens it, the probe
  // reads it, the host closes it. Gives { code, info } with info null when
  // the file was not accepted.
  info(fileName) {
    const kernel = this.kernel;
    const handle = kernel.open(fileName, kernelOpen.kernelOpenBinary | kernelOpen.kernelOpenReadOnly);
    if (handle < 0) {
      return { code: result.fltOpenFailed, info: null };
    }
    const request = this.allocZeroed(FltInfoRequest.size);
    const info = this.allocZeroed(FltFileInfo.size);
    try {
      const view = kernel.view();
      view.setInt32(request + FltInfoRequest.fileHandle, handle, true);
      view.setUint32(request + FltInfoRequest.fileInfo, info, true);
      const code = this.instance.exports.fltInfo(request);
      return { code, info: code === result.fltOk ? this.readFileInfo(info) : null };
    } finally {
      kernel.close(handle);
      kernel.free(request);
      kernel.free(info);
    }
  }

  readFileInfo(address) {
    const view = this.kernel.view();
    const bytes = this.kernel.bytes();
    const text = bytes.subarray(address + FltFileInfo.compression,
                                address + FltFileInfo.compression + FltFileInfo.sizeOfCompression);
    const end = text.indexOf(0);
    return {
      format: view.getInt32(address + FltFileInfo.format, true),
      width: view.getInt32(address + FltFileInfo.width, true),
      height: view.getInt32(address + FltFileInfo.height, true),
      bitsPerPixel: view.getInt32(address + FltFileInfo.bitsPerPixel, true),
      sizeInBytes: view.getUint32(address + FltFileInfo.sizeInBytes, true),
      compression: new TextDecoder("latin1").decode(text.subarray(0, end < 0 ? text.length : end)),
      xResolution: view.getInt32(address + FltFileInfo.xResolution, true),
      yResolution: view.getInt32(address + FltFileInfo.yResolution, true),
    };
  }

  writeFileInfo(address, info) {
    const view = this.kernel.view();
    view.setInt32(address + FltFileInfo.format, fltFormatImg, true);
    view.setInt32(address + FltFileInfo.width, info.width, true);
    view.setInt32(address + FltFileInfo.height, info.height, true);
    view.setInt32(address + FltFileInfo.bitsPerPixel, info.bitsPerPixel, true);
  }

  // fltLoad with the FltFileInfo that info() gave. onLine(bytes, index,
  // flags, palette) receives each line (a view valid only during the call) and
  // returns 1 to go on. Gives { code, palette } with the palette's entries
  // (blue, green, red, 0 each) as the module made them; a true-colour
  // picture has none (the module makes no palette), and palette is null.
  load(fileName, info, onLine) {
    const kernel = this.kernel;
    const name = this.allocString(fileName);
    const infoRecord = this.allocZeroed(FltFileInfo.size);
    const bitmap = this.allocZeroed(HostBitmap.size);
    const request = this.allocZeroed(FltLoadRequest.size);
    const lineBytes = lineLength(info.bitsPerPixel, info.width);
    try {
      this.writeFileInfo(infoRecord, info);
      const view = kernel.view();
      view.setInt32(bitmap + HostBitmap.width, info.width, true);
      view.setInt32(bitmap + HostBitmap.height, info.height, true);
      view.setInt32(bitmap + HostBitmap.bitsPerPixel, info.bitsPerPixel, true);
      view.setUint32(request + FltLoadRequest.fileName, name, true);
      view.setUint32(request + FltLoadRequest.bitmap, bitmap, true);
      view.setUint32(request + FltLoadRequest.lineCallback,
                     this.instance.exports.webRoutineAddress(routine.line), true);
      view.setUint32(request + FltLoadRequest.readBufferSize, readBufferSize, true);
      view.setUint32(request + FltLoadRequest.fileInfo, infoRecord, true);
      // The module has made its palette (or, for true colour, left the
      // field 0) before it delivers line 0.
      const paletteValue = () => kernel.view().getUint32(bitmap + HostBitmap.palette, true);
      let palette; // undefined until read, then the entries or null
      this.onLine = (line, index, flags) => {
        if (palette === undefined) {
          palette = kernel.paletteEntries(paletteValue());
        }
        return onLine(kernel.bytes().subarray(line, line + lineBytes), index, flags, palette);
      };
      const code = this.instance.exports.fltLoad(request);
      if (palette === undefined) {
        palette = kernel.paletteEntries(paletteValue());
      }
      kernel.releasePalette(paletteValue());
      return { code, palette };
    } finally {
      this.onLine = null;
      for (const block of [name, infoRecord, bitmap, request]) {
        kernel.free(block);
      }
    }
  }

  // fltSave of a picture: { width, height, depth (the bits per pixel of a
  // row: 1, 2, 4, 8 or 24), rowBytes (of one row at that depth), palette
  // (PaletteEntry records, one for each pixel value, or null for none),
  // polarity (the row record's byte: 0 writes the rows as they are, 1 has
  // the module complement 1-bit rows), resolution (dpi) }. rowAt(index)
  // gives row `index`'s bytes, at least rowBytes of them, when the module
  // fetches it. Gives { code, bytes }.
  save(fileName, picture, rowAt) {
    const kernel = this.kernel;
    const exports = this.instance.exports;
    const { width, height, depth, palette } = picture;
    const colours = palette ? palette.length / PaletteEntry.size : 0;
    const name = this.allocString(fileName);
    const bitmap = this.allocZeroed(HostBitmap.size);
    const request = this.allocZeroed(FltSaveRequest.size);
    const entries = colours > 0 ? this.allocZeroed(palette.length) : 0;
    try {
      const view = kernel.view();
      kernel.bytes().set(palette ?? [], entries);
      view.setInt32(bitmap + HostBitmap.width, width, true);
      view.setInt32(bitmap + HostBitmap.height, height, true);
      view.setInt32(bitmap + HostBitmap.bitsPerPixel, depth, true);
      view.setInt32(bitmap + HostBitmap.colorCount, colours, true);
      view.setUint32(bitmap + HostBitmap.palette, entries, true);
      view.setInt32(bitmap + HostBitmap.resolution, picture.resolution, true);
      view.setUint32(request + FltSaveRequest.fileName, name, true);
      view.setUint32(request + FltSaveRequest.bitmap, bitmap, true);
      view.setInt32(request + FltSaveRequest.bitsPerPixel, depth, true);
      view.setUint32(request + FltSaveRequest.prepareRows,
                     exports.webRoutineAddress(routine.prepareRows), true);
      view.setUint32(request + FltSaveRequest.releaseRows,
                     exports.webRoutineAddress(routine.releaseRows), true);
      view.setUint32(request + FltSaveRequest.fetchRow,
                     exports.webRoutineAddress(routine.fetchRow), true);
      this.rows = { rowAt, rowLength: picture.rowBytes, polarity: picture.polarity };
      const code = exports.fltSave(request);
      const bytes = kernel.fileBytes(fileName);
      kernel.removeFile(fileName);
      return { code, bytes };
    } finally {
      this.rows = null;
      for (const block of [name, bitmap, request, entries]) {
        kernel.free(block);
      }
    }
  }

  // prepareRows: a row buffer of the save's row length and a row record of
  // our own, with the save's polarity.
  prepareRows(_bitmap, _rowState, _depth, _hostBlock, rowBufferAt, _count, _p1, _p2, rowRecordAt) {
    const buffer = this.kernel.alloc(Math.max(this.rows.rowLength, 1));
    const record = buffer === 0 ? 0 : this.kernel.alloc(rowRecordSize);
    const view = this.kernel.view();
    view.setUint32(rowBufferAt >>> 0, buffer, true);
    view.setUint32(rowRecordAt >>> 0, record, true);
    if (record === 0) {
      return result.fltNoMemory;
    }
    this.kernel.bytes().fill(0, record, record + rowRecordSize);
    this.kernel.bytes()[record + fltRowRecordPolarityOffset] = this.rows.polarity;
    return result.fltOk;
  }

  fetchRow(_bitmap, _state, rowBuffer, rowIndex) {
    const row = this.rows.rowAt(rowIndex);
    if (!row) {
      return result.fltBadFormat;
    }
    this.kernel.bytes().set(row.subarray(0, this.rows.rowLength), rowBuffer >>> 0);
    return result.fltOk;
  }

  // Also called after a failed prepareRows: gives back whatever it set.
  releaseRows(_bitmap, _rowState, _hostBlock, rowBufferAt, rowRecordAt) {
    const view = this.kernel.view();
    for (const at of [rowBufferAt >>> 0, rowRecordAt >>> 0]) {
      this.kernel.free(view.getUint32(at, true));
      view.setUint32(at, 0, true);
    }
    return result.fltOk;
  }
}

// Bytes of one delivered line at the file's depth: 1 bit a pixel, most
// significant first; two pixels a byte, the first in the high nibble; one
// byte a pixel; or three (red, green, blue) for true colour. The port of
// imgfilterLineBytes (host/facts/line_bytes.h), its depths from records.js;
// 0 for any other depth or a negative width.
export function lineLength(depth, width) {
  return lineDepths.includes(depth) && width >= 0 ? Math.floor((width * depth + 7) / 8) : 0;
}
