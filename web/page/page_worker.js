// The page's side of the worker that holds the modules (worker.js): starts
// it, asks it for answers, and replaces it when a job is stopped or the
// module trapped, so that a new worker starts with fresh kernels.
export class PageWorker {
  #worker = null;
  #onFailure;
  #nextId = 0;
  ready = null;
  canSave = false;

  // onFailure(text): the modules could not be started.
  constructor(onFailure) {
    this.#onFailure = onFailure;
    this.#start();
  }

  #start() {
    const worker = new Worker(new URL("worker.js", import.meta.url), { type: "module" });
    this.#worker = worker;
    this.ready = new Promise((resolve, reject) => {
      worker.addEventListener("message", function first(event) {
        if (event.data.type === "ready") {
          worker.removeEventListener("message", first);
          resolve(event.data.canSave);
        } else if (event.data.type === "failed") {
          reject(new Error(event.data.text));
        }
      });
      worker.addEventListener("error", (event) => reject(new Error(event.message)));
    }).then((canSave) => {
      this.canSave = canSave;
      return canSave;
    });
    this.ready.catch((error) => this.#onFailure(error.message));
  }

  // Ends every job at once: the worker goes, a new one comes, and every
  // job of the old one ends (its listen's onStop runs, its asks give null).
  restart() {
    this.#worker.terminate();
    this.#worker.dispatchEvent(new Event("stopped"));
    this.#start();
  }

  // Sends `request` and hands every message to onMessage until it returns
  // true; onStop runs instead when the worker is replaced first.
  listen(request, onMessage, onStop, transfer = []) {
    const job = this.#worker;
    const onEvent = (event) => {
      if (onMessage(event.data)) {
        job.removeEventListener("message", onEvent);
      }
    };
    job.addEventListener("message", onEvent);
    job.addEventListener("stopped", onStop, { once: true });
    job.postMessage(request, transfer);
  }

  // Gives the answer of type `answerType` to `request` (matched by an id
  // of its own where the worker gives one back), or null when the worker
  // was replaced first.
  ask(request, answerType, transfer = []) {
    const id = ++this.#nextId;
    return new Promise((resolve) => {
      this.listen({ ...request, id }, (answer) => {
        const mine = answer.type === answerType && (answer.id === undefined || answer.id === id);
        if (mine) {
          resolve(answer);
        }
        return mine;
      }, () => resolve(null), transfer);
    });
  }
}
