// The picture's view, as a browser's own image view has it: fitted to its
// stage, or at 1:1, or zoomed (buttons, wheel, pinch, + and −), and moved by
// dragging. The canvas keeps the picture's own pixels; the view sets only
// the size it is drawn at and where it lies in the stage, so zoomed in its
// pixels stay sharp (no smoothing), and zoomed out the browser shrinks it
// smoothly.
//
// Fitted, a picture larger than the stage is shrunk to fit it whole; a
// smaller one is enlarged by the largest whole factor that fits (up to
// 8), so that every pixel takes the same number of screen pixels. The fit
// is made again whenever the stage's size changes.

// The zoom steps of the buttons and keys; the wheel and pinch zoom freely
// between the smallest and largest.
const steps = [1 / 32, 1 / 16, 1 / 8, 1 / 6, 1 / 4, 1 / 3, 1 / 2, 2 / 3, 1, 3 / 2, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64];
const smallest = steps[0];
const largest = steps[steps.length - 1];
const maxFitEnlargement = 8;
// How much one pixel of wheel movement zooms.
const wheelRate = 0.0015;
const wheelLineRate = 0.05;
// Room left around a fitted picture, in CSS pixels.
const fitMargin = 8;

const clamp = (value, low, high) => Math.min(Math.max(value, low), high);

// Draws RGBA `pixels` of `width` x `height` into `canvas`, sized to them.
export function drawPixels(canvas, { width, height, pixels }) {
  canvas.width = width;
  canvas.height = height;
  canvas.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(pixels), width, height), 0, 0);
}

export class PictureView {
  #stage;
  #canvas;
  #onChange;
  #size = null; // { width, height } of the picture on show
  #fitted = true;
  #scale = 1;
  #left = 0;
  #top = 0;
  #pointers = new Map(); // pointerId -> { x, y } of the pointers down

  // stage: the element the picture is shown in (overflow hidden); canvas:
  // the picture; onChange(scale, fitted) after every change of the view.
  constructor(stage, canvas, onChange) {
    this.#stage = stage;
    this.#canvas = canvas;
    this.#onChange = onChange;
    new ResizeObserver(() => this.#refresh()).observe(stage);
    stage.addEventListener("wheel", (event) => this.#wheel(event), { passive: false });
    stage.addEventListener("pointerdown", (event) => this.#pointerDown(event));
    stage.addEventListener("pointermove", (event) => this.#pointerMove(event));
    for (const type of ["pointerup", "pointercancel"]) {
      stage.addEventListener(type, (event) => this.#pointers.delete(event.pointerId));
    }
  }

  get scale() {
    return this.#scale;
  }

  get fitted() {
    return this.#fitted;
  }

  get showing() {
    return this.#size !== null;
  }

  // A new picture of `width` x `height` pixels, fitted.
  show(width, height) {
    this.#size = width > 0 && height > 0 ? { width, height } : null;
    this.#stage.style.setProperty("--aspect", this.#size ? String(height / width) : "");
    this.fit();
  }

  clear() {
    this.#size = null;
    this.#canvas.style.width = "";
    this.#canvas.style.height = "";
    this.#canvas.style.transform = "";
    this.#onChange(1, true);
  }

  fit() {
    this.#fitted = true;
    this.#refresh();
  }

  actualSize() {
    this.#zoomTo(1);
  }

  zoomIn() {
    this.#zoomTo(steps.find((step) => step > this.#scale * 1.001) ?? largest);
  }

  zoomOut() {
    this.#zoomTo(steps.findLast((step) => step < this.#scale / 1.001) ?? smallest);
  }

  // The scale that fits the picture in the stage.
  #fitScale() {
    const { width, height } = this.#size;
    const across = Math.max(1, this.#stage.clientWidth - 2 * fitMargin);
    const down = Math.max(1, this.#stage.clientHeight - 2 * fitMargin);
    if (width <= across && height <= down) {
      return Math.min(maxFitEnlargement, Math.floor(across / width), Math.floor(down / height));
    }
    return Math.max(smallest, Math.min(across / width, down / height));
  }

  // Zooms to `scale`, keeping the picture's point under (x, y) of the
  // stage where it is (the stage's middle by default).
  #zoomTo(scale, x = this.#stage.clientWidth / 2, y = this.#stage.clientHeight / 2) {
    if (!this.#size) {
      return;
    }
    const next = clamp(scale, smallest, largest);
    const ratio = next / this.#scale;
    this.#left = x - (x - this.#left) * ratio;
    this.#top = y - (y - this.#top) * ratio;
    this.#scale = next;
    this.#fitted = false;
    this.#place();
  }

  // Fitted again after a change of the stage's size, or kept in it.
  #refresh() {
    if (!this.#size) {
      return;
    }
    if (this.#fitted) {
      this.#scale = this.#fitScale();
      this.#left = Number.NaN; // centred by #place
      this.#top = Number.NaN;
    }
    this.#place();
  }

  // Draws the canvas at the scale: centred along a side it does not fill,
  // else kept from leaving a gap at either edge.
  #place() {
    const { width, height } = this.#size;
    const drawnWidth = width * this.#scale;
    const drawnHeight = height * this.#scale;
    this.#left = this.#within(this.#left, drawnWidth, this.#stage.clientWidth);
    this.#top = this.#within(this.#top, drawnHeight, this.#stage.clientHeight);
    const style = this.#canvas.style;
    style.width = `${drawnWidth}px`;
    style.height = `${drawnHeight}px`;
    style.transform = `translate(${this.#left}px, ${this.#top}px)`;
    this.#canvas.classList.toggle("smooth", this.#scale < 1);
    this.#stage.classList.toggle("movable", drawnWidth > this.#stage.clientWidth ||
                                            drawnHeight > this.#stage.clientHeight);
    this.#onChange(this.#scale, this.#fitted);
  }

  #within(offset, drawn, room) {
    if (drawn <= room || Number.isNaN(offset)) {
      return drawn <= room ? Math.round((room - drawn) / 2) : 0;
    }
    return clamp(offset, room - drawn, 0);
  }

  #wheel(event) {
    if (!this.#size) {
      return;
    }
    event.preventDefault();
    const rate = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? wheelLineRate : wheelRate;
    const { x, y } = this.#inStage(event);
    this.#zoomTo(this.#scale * Math.exp(-event.deltaY * rate), x, y);
  }

  #inStage(event) {
    const box = this.#stage.getBoundingClientRect();
    return { x: event.clientX - box.left - this.#stage.clientLeft, y: event.clientY - box.top - this.#stage.clientTop };
  }

  #pointerDown(event) {
    if (!this.#size || (event.pointerType === "mouse" && event.button !== 0)) {
      return;
    }
    this.#stage.setPointerCapture(event.pointerId);
    this.#pointers.set(event.pointerId, this.#inStage(event));
    event.preventDefault();
  }

  // One pointer moves the picture; two pinch it, about their middle.
  #pointerMove(event) {
    const last = this.#pointers.get(event.pointerId);
    if (!last) {
      return;
    }
    const now = this.#inStage(event);
    if (this.#pointers.size === 1) {
      this.#left += now.x - last.x;
      this.#top += now.y - last.y;
      this.#pointers.set(event.pointerId, now);
      this.#fitted = false;
      this.#place();
      return;
    }
    const [other] = [...this.#pointers].filter(([id]) => id !== event.pointerId).map(([, at]) => at);
    const before = Math.hypot(last.x - other.x, last.y - other.y);
    const after = Math.hypot(now.x - other.x, now.y - other.y);
    this.#pointers.set(event.pointerId, now);
    if (before > 0) {
      this.#zoomTo(this.#scale * (after / before), (now.x + other.x) / 2, (now.y + other.y) / 2);
    }
  }
}
