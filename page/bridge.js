// Messages to the plug-in travel over the system clipboard: the page writes one text, and the
// plug-in reads the clipboard every 50 ms and acts on a text only when it differs from the one it
// saw last. So a text replaced before a tick has seen it is lost, and the same text written twice
// in a row counts once. This queue writes one message at a time, leaves each on the clipboard for
// longer than two ticks, and puts an empty text between two equal messages.
//
// When the plug-in has code for a "BRIN_DL|" message it clears the clipboard, which would wipe a
// message written meanwhile that no tick has read yet; so after that message the queue waits for
// the compile result (or the download's time-out). And once nothing waits, the last message is
// replaced by an empty text after it has stood for two ticks: a message left on the clipboard
// would be read again by the next editor that opens, in any instance.

export const MIN_GAP_MS = 120; // more than two of the plug-in's 50 ms ticks
export const DOWNLOAD_TIMEOUT_MS = 10000;
// The plug-in takes a longer clipboard text for no message at all.
export const MAX_MESSAGE_BYTES = 8 * 1024 * 1024;
const DOWNLOAD_PREFIX = 'BRIN_DL|';
const MAX_ATTEMPTS = 3;

export class ClipboardBridge {
  #queue = []; // { text, key }
  #lastWritten = null; // what this page last put on the clipboard; null before the first write
  #lastWriteEnd = -Infinity;
  #writing = false;
  #timer = null;
  #attempts = 0;
  #heldUntil = -Infinity; // while a download runs, nothing else is written before this time
  #downloadTimeoutMs;

  constructor({ onError = () => {}, downloadTimeoutMs = DOWNLOAD_TIMEOUT_MS } = {}) {
    this.onError = onError;
    this.#downloadTimeoutMs = downloadTimeoutMs;
  }

  /** The plug-in has reported a compile result: a download it was running has ended. */
  downloadEnded() {
    if (this.#heldUntil === -Infinity) return;
    this.#heldUntil = -Infinity;
    if (this.#timer !== null) {
      clearTimeout(this.#timer);
      this.#timer = null;
    }
    this.#schedule();
  }

  /**
   * Queues a message. A message with a key replaces the last queued message when that has the
   * same key (a knob dragged quickly only needs its latest value to reach the plug-in), and only
   * then: a message queued after it, such as a knob list that re-binds the knob, must still reach
   * the plug-in before the newer value. Returns false, queuing nothing, for a message longer than
   * the plug-in reads.
   */
  send(text, key = null) {
    if (!fitsInOneMessage(text)) return false;
    const last = this.#queue.at(-1);
    if (key !== null && last !== undefined && last.key === key) {
      last.text = text;
      return true;
    }
    this.#queue.push({ text, key });
    this.#schedule();
    return true;
  }

  get pending() {
    return this.#queue.length;
  }

  #schedule() {
    if (this.#writing || this.#timer !== null) return;
    const idle = this.#queue.length === 0;
    // Nothing to write: the clipboard is empty, or the page has not written yet.
    if (idle && (this.#lastWritten === '' || this.#lastWritten === null)) return;
    const now = performance.now();
    let due = this.#lastWriteEnd + MIN_GAP_MS;
    if (!idle && this.#heldUntil > now) due = Math.max(due, this.#heldUntil);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#writeNext();
    }, Math.max(0, due - now));
  }

  async #writeNext() {
    const held = this.#heldUntil > performance.now();
    const next = held ? undefined : this.#queue[0];
    if (next === undefined && (this.#lastWritten === '' || this.#lastWritten === null)) return;
    // The head may be replaced by a newer value while its write is under way; it is then still
    // at the head afterwards and goes out at the next turn. With nothing to send, the empty text.
    const text = next === undefined || next.text === this.#lastWritten ? '' : next.text;
    this.#writing = true;
    try {
      await writeClipboard(text);
      this.#lastWritten = text;
      this.#attempts = 0;
      if (next !== undefined && this.#queue[0] === next && next.text === text) {
        this.#queue.shift();
        if (text.startsWith(DOWNLOAD_PREFIX)) this.#heldUntil = performance.now() + this.#downloadTimeoutMs;
      }
    } catch (error) {
      this.#attempts += 1;
      if (this.#attempts >= MAX_ATTEMPTS) {
        this.#attempts = 0;
        if (next === undefined) this.#lastWritten = ''; // give up clearing; nothing is lost
        else this.#queue.shift();
        if (next !== undefined) this.onError(text, error);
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

/** Whether the text's UTF-8 form is short enough for the plug-in to read it as a message. */
export function fitsInOneMessage(text) {
  // A UTF-16 unit never takes more than three bytes of UTF-8, so short texts need no encoding.
  return text.length * 3 <= MAX_MESSAGE_BYTES || new TextEncoder().encode(text).length <= MAX_MESSAGE_BYTES;
}
