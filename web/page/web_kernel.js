// The web kernel: the eight imaging-kernel services that the wasm module
// imports, served by the page.
//
// - Files are byte arrays the page hands over by name (addFile) or that a
//   save creates; a handle is a small number with its own position.
// - Memory comes from the module's own linear memory, above __heap_base,
//   through a first-fit allocator with coalescing free blocks. The memory
//   grows in 64 KiB pages when needed, up to heapLimit bytes; beyond that
//   kernelAlloc gives 0, which the module reports as out of memory.
// - A palette is a copy of the module's entries kept here; its value is its
//   number (1, 2, ...), which the page reads back with paletteEntries.

import { PaletteEntry, kernelOpen } from "./records.js";

const pageSize = 65536;
const blockAlignment = 16;

// The open-flag bits of kernel/kernel_services.h that the kernel looks at.
const openAccessMask = kernelOpen.kernelOpenWriteOnly | kernelOpen.kernelOpenReadWrite;
const openCreate = kernelOpen.kernelOpenCreate;
const openTruncate = kernelOpen.kernelOpenTruncate;

export class WebKernel {
  constructor({ heapLimit = 256 * 1024 * 1024 } = {}) {
    this.heapLimit = heapLimit;
    this.files = new Map(); // name -> { bytes: Uint8Array, length }
    this.handles = new Map(); // handle -> { file, position, writable }
    this.nextHandle = 3;
    this.palettes = [];
    this.live = new Map(); // address -> size
    this.freeBlocks = []; // { address, size }, sorted by address
    this.memory = null;
    this.heapEnd = 0;
  }

  // Binds the kernel to an instantiated module's memory.
  attach(instance) {
    this.memory = instance.exports.memory;
    const heapBase = instance.exports.__heap_base.value;
    this.heapStart = align(heapBase);
    this.heapEnd = this.heapStart;
  }

  bytes() {
    return new Uint8Array(this.memory.buffer);
  }

  view() {
    return new DataView(this.memory.buffer);
  }

  addFile(name, bytes) {
    this.files.set(name, { bytes: new Uint8Array(bytes), length: bytes.length });
  }

  fileBytes(name) {
    const file = this.files.get(name);
    return file ? file.bytes.slice(0, file.length) : null;
  }

  removeFile(name) {
    this.files.delete(name);
  }

  paletteEntries(value) {
    return this.palettes[value - 1] ?? null;
  }

  // The host is done with a palette; its number is not given out again.
  releasePalette(value) {
    if (value >= 1 && value <= this.palettes.length) {
      this.palettes[value - 1] = null;
    }
  }

  openHandleCount() {
    return this.handles.size;
  }

  liveBlockCount() {
    return this.live.size;
  }

  // --- memory ---------------------------------------------------------

  alloc(size) {
    const wanted = align(Math.max(size, 1));
    for (let i = 0; i < this.freeBlocks.length; i++) {
      const block = this.freeBlocks[i];
      if (block.size >= wanted) {
        const address = block.address;
        if (block.size === wanted) {
          this.freeBlocks.splice(i, 1);
        } else {
          block.address += wanted;
          block.size -= wanted;
        }
        this.live.set(address, wanted);
        return address;
      }
    }
    const address = this.heapEnd;
    const end = address + wanted;
    if (end - this.heapStart > this.heapLimit || end > 0xffffffff) {
      return 0;
    }
    const have = this.memory.buffer.byteLength;
    if (end > have) {
      try {
        this.memory.grow(Math.ceil((end - have) / pageSize));
      } catch {
        return 0;
      }
    }
    this.heapEnd = end;
    this.live.set(address, wanted);
    return address;
  }

  free(address) {
    const size = this.live.get(address);
    if (size === undefined) {
      return; // null, or not a block of ours: nothing to give back
    }
    this.live.delete(address);
    let index = this.freeBlocks.findIndex((block) => block.address > address);
    if (index < 0) {
      index = this.freeBlocks.length;
    }
    this.freeBlocks.splice(index, 0, { address, size });
    // Merge with the following and the preceding free block.
    const next = this.freeBlocks[index + 1];
    const block = this.freeBlocks[index];
    if (next && block.address + block.size === next.address) {
      block.size += next.size;
      this.freeBlocks.splice(index + 1, 1);
    }
    const previous = this.freeBlocks[index - 1];
    if (previous && previous.address + previous.size === block.address) {
      previous.size += block.size;
      this.freeBlocks.splice(index, 1);
    }
    // A free block at the top of the heap goes back to the bump pointer.
    const last = this.freeBlocks[this.freeBlocks.length - 1];
    if (last && last.address + last.size === this.heapEnd) {
      this.heapEnd = last.address;
      this.freeBlocks.pop();
    }
  }

  // A zero-terminated string in the module's memory.
  readString(address) {
    const bytes = this.bytes();
    let end = address;
    while (end < bytes.length && bytes[end] !== 0) {
      end++;
    }
    return new TextDecoder().decode(bytes.subarray(address, end));
  }

  // --- files ------------------------------------------------------------

  open(name, flags) {
    let file = this.files.get(name);
    if (!file) {
      if (!(flags & openCreate)) {
        return -1;
      }
      file = { bytes: new Uint8Array(0), length: 0 };
      this.files.set(name, file);
    } else if (flags & openTruncate) {
      file.length = 0;
    }
    const handle = this.nextHandle++;
    this.handles.set(handle, { file, position: 0, writable: (flags & openAccessMask) !== 0 });
    return handle;
  }

  close(handle) {
    return this.handles.delete(handle) ? 0 : -1;
  }

  read(handle, address, count) {
    const open = this.handles.get(handle);
    if (!open) {
      return -1;
    }
    const { file } = open;
    const n = Math.max(0, Math.min(count, file.length - open.position));
    this.bytes().set(file.bytes.subarray(open.position, open.position + n), address);
    open.position += n;
    return n;
  }

  write(handle, address, count) {
    const open = this.handles.get(handle);
    if (!open || !open.writable) {
      return -1;
    }
    const { file } = open;
    const end = open.position + count;
    if (end > file.bytes.length) {
      const grown = new Uint8Array(Math.max(end, file.bytes.length * 2, 4096));
      grown.set(file.bytes.subarray(0, file.length));
      file.bytes = grown;
    }
    file.bytes.set(this.bytes().subarray(address, address + count), open.position);
    open.position = end;
    file.length = Math.max(file.length, end);
    return count;
  }

  seek(handle, offset, origin) {
    const open = this.handles.get(handle);
    if (!open) {
      return -1;
    }
    const base = origin === 1 ? open.position : origin === 2 ? open.file.length : 0;
    open.position = Math.max(0, base + offset);
    return open.position;
  }

  createPalette(address, count) {
    const entries = Math.max(0, Math.min(count, 256));
    this.palettes.push(this.bytes().slice(address, address + PaletteEntry.size * entries));
    return this.palettes.length;
  }

  // The import object of the wasm module: each service as the module
  // declares it, with unsigned arguments read as unsigned.
  imports() {
    return {
      kernelOpenFile: (name, flags) => this.open(this.readString(name >>> 0), flags),
      kernelCloseFile: (handle) => this.close(handle),
      kernelReadFile: (handle, buffer, count) => this.read(handle, buffer >>> 0, count >>> 0),
      kernelWriteFile: (handle, buffer, count) => this.write(handle, buffer >>> 0, count >>> 0),
      kernelSeekFile: (handle, offset, origin) => this.seek(handle, offset, origin),
      kernelAlloc: (size) => this.alloc(size >>> 0),
      kernelFree: (block) => {
        this.free(block >>> 0);
        return 0;
      },
      kernelCreatePalette: (entries, count) => this.createPalette(entries >>> 0, count),
    };
  }
}

function align(value) {
  return Math.ceil(value / blockAlignment) * blockAlignment;
}
