// Messages to the plug-in travel over the system clipboard: the page writes one text, and the
// plug-in reads the clipboard every 50 ms and acts on a text only when it differs from the one it
// saw last. So a text replaced before a tick has seen it is lost, and the same text written twice
// in a row counts once. This queue writes one message at a time, leaves each on the clipboard for
// longer than two ticks, and puts an empty text between two equal messages.

export const MIN_GAP_MS = 120; // more than two of the plug-in's 50 ms ticks
const MAX_ATTEMPTS = 3;

export class ClipboardBridge {
  #queue = []; // { text, key }
  #lastWritten = null; // what this page last put on the clipboard; null before the first write
  #lastWriteEnd = -Infinity;
  #writing = false;
  #timer = null;
  #attempts = 0;

  constructor({ onError = () => {} } = {}) {
    this.onError = onError;
  }

  /**
   * Queues a message. A message with a key replaces a queued one with the same key in its place
   * (a knob dragged quickly only needs its latest value to reach the plug-in).
   */
  send(text, key = null) {
    if (key !== null) {
      const queued = this.#queue.find((message) => message.key === key);
      if (queued) {
        queued.text = text;
        return;
      }
    }
    this.#queue.push({ text, key });
    this.#schedule();
  }

  get pending() {
    return this.#queue.length;
  }

  #schedule() {
    if (this.#writing || this.#timer !== null || this.#queue.length === 0) return;
    const wait = Math.max(0, this.#lastWriteEnd + MIN_GAP_MS - performance.now());
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#writeNext();
    }, wait);
  }

  async #writeNext() {
    const next = this.#queue[0];
    // The head may be replaced by a newer value while its write is under way; it is then still
    // at the head afterwards and goes out at the next turn.
    const text = next.text === this.#lastWritten ? '' : next.text;
    this.#writing = true;
    try {
      await writeClipboard(text);
      this.#lastWritten = text;
      this.#attempts = 0;
      if (this.#queue[0] === next && next.text === text) this.#queue.shift();
    } catch (error) {
      this.#attempts += 1;
      if (this.#attempts >= MAX_ATTEMPTS) {
        this.#attempts = 0;
        this.#queue.shift();
        this.onError(text, error);
      }
    } finally {
      this.#writing = false;
      this.#lastWriteEnd = performance.now();
      this.#schedule();
    }
  }
}

async function writeClipboard(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    // Some web views allow scripted copying only through the older copy command.
    if (!copyWithCommand(text)) throw error;
  }
}

function copyWithCommand(text) {
  const fill = (event) => {
    event.clipboardData.setData('text/plain', text);
    event.preventDefault();
  };
  document.addEventListener('copy', fill, { once: true });
  try {
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    document.removeEventListener('copy', fill);
  }
}
