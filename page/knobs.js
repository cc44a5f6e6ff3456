// The knob list and the knob controls.
//
// The plug-in keeps the knob list as JSON text: an array of objects, each with a "parameters"
// array of knobs { channel, text, range_initial, range_min, range_max }. The first 30 knobs are
// bound, in order, to the plug-in's host parameters, which move in steps of 1/100 of the knob's
// range; the knobs here use the same steps, so a value sent to the plug-in comes back unchanged.

export const HOST_PARAMETER_COUNT = 30;
export const KNOB_STEPS = 100;

const CHANNEL_PATTERN = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** The knobs of a knob-list JSON text, in order; throws when the text is not such a list. */
export function parseKnobList(jsonText) {
  const list = JSON.parse(jsonText);
  if (!Array.isArray(list)) throw new Error('the knob list is not a JSON array');
  const knobs = [];
  for (const element of list) {
    if (!element || typeof element !== 'object' || !Array.isArray(element.parameters)) continue;
    for (const item of element.parameters) {
      const fields = item && typeof item === 'object' ? item : {};
      knobs.push({
        channel: asText(fields.channel),
        text: asText(fields.text),
        min: asNumber(fields.range_min),
        max: asNumber(fields.range_max),
        initial: asNumber(fields.range_initial),
      });
    }
  }
  return knobs;
}

/**
 * The code that the knob list carries beside its knobs: the code that plays in the plug-in, which
 * saves the list with the project and hands it back to every page it opens. { known: true, code }
 * with that code, or with null when no code of this page plays; { known: false } for a list that
 * carries none (one saved before the page kept its code there, or one from elsewhere).
 */
export function playingCodeIn(jsonText) {
  const list = JSON.parse(jsonText);
  for (const element of Array.isArray(list) ? list : []) {
    if (!element || typeof element !== 'object' || !('code' in element)) continue;
    if (typeof element.code === 'string' || element.code === null) return { known: true, code: element.code };
  }
  return { known: false };
}

/** The knob list as the plug-in keeps it, with the playing code beside the knobs when known. */
export function serializeKnobList(knobs, playing = { known: false }) {
  const parameters = knobs.map((knob) => ({
    channel: knob.channel,
    text: knob.text,
    range_initial: knob.initial,
    range_min: knob.min,
    range_max: knob.max,
  }));
  return JSON.stringify([playing.known ? { parameters, code: playing.code } : { parameters }]);
}

/**
 * The code as the plug-in will play it once downloaded: text that cannot be UTF-8 (a lone
 * surrogate) is replaced as the upload replaces it, a leading byte-order mark is dropped and a
 * NUL ends the text, as in the plug-in's reading of the download.
 */
export function codeAsPlayed(code) {
  // TextDecoder drops one leading byte-order mark, as the plug-in does.
  return new TextDecoder().decode(new TextEncoder().encode(code)).split('\0')[0];
}

/** Why the knob cannot be sent to the plug-in, or null when it can. */
export function knobProblem(knob) {
  if (!CHANNEL_PATTERN.test(knob.channel)) {
    return 'a channel name is a letter or "_" followed by letters, digits or "_"';
  }
  for (const [name, value] of [['min', knob.min], ['max', knob.max], ['initial', knob.initial]]) {
    if (!Number.isFinite(value)) return `${name} must be a number`;
  }
  if (Math.abs(knob.max - knob.min) <= 1e-5) return 'min and max must differ';
  const low = Math.min(knob.min, knob.max);
  const high = Math.max(knob.min, knob.max);
  if (knob.initial < low || knob.initial > high) return 'the initial value must lie between min and max';
  return null;
}

/** A value as a short decimal text (at most six significant digits, no rounding noise). */
export function formatValue(value) {
  return String(Number(value.toPrecision(6)));
}

function asText(value) {
  if (value === undefined || value === null) return '';
  if (typeof value === 'boolean') return value ? '1' : '0';
  return String(value);
}

function asNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (typeof value === 'string') {
    const number = parseFloat(value);
    return Number.isNaN(number) ? 0 : number;
  }
  return 0;
}

function normalised(knob, value) {
  const width = knob.max - knob.min;
  if (!(Math.abs(width) > 1e-5)) return 0;
  return Math.min(1, Math.max(0, (value - knob.min) / width));
}

//==============================================================================
const SVG = 'http://www.w3.org/2000/svg';
const SWEEP_DEGREES = 270;
const DRAG_PIXELS_FULL_RANGE = 200;

/**
 * One knob: drag up or down, the mouse wheel, the arrow and page keys, Home and End, or a
 * double click for the initial value. Calls onMove(knob, value) for moves made here only; values
 * from the plug-in are shown without being sent back.
 */
export class KnobControl {
  constructor(knob, onMove) {
    this.knob = knob;
    this.onMove = onMove;
    this.step = Math.round(normalised(knob, knob.initial) * KNOB_STEPS);
    this.value = knob.initial;
    this.dragging = false;
    this.element = this.#build();
    this.#show();
  }

  /** A value from the plug-in; a knob the user is dragging keeps following the pointer. */
  showValue(value) {
    if (this.dragging || !Number.isFinite(value)) return;
    this.value = value;
    this.step = Math.round(normalised(this.knob, value) * KNOB_STEPS);
    this.#show();
  }

  #moveToStep(step) {
    const clamped = Math.min(KNOB_STEPS, Math.max(0, step));
    if (clamped === this.step) return;
    this.step = clamped;
    const { min, max } = this.knob;
    this.value = Number(formatValue(min + ((max - min) * clamped) / KNOB_STEPS));
    this.#show();
    this.onMove(this.knob, this.value);
  }

  #build() {
    const element = document.createElement('div');
    element.className = 'knob';
    element.tabIndex = 0;
    element.setAttribute('role', 'slider');
    element.setAttribute('aria-label', this.knob.text || this.knob.channel);
    element.setAttribute('aria-valuemin', String(Math.min(this.knob.min, this.knob.max)));
    element.setAttribute('aria-valuemax', String(Math.max(this.knob.min, this.knob.max)));
    element.dataset.channel = this.knob.channel;
    element.title = `channel "${this.knob.channel}", ${this.knob.min} to ${this.knob.max}`;

    const dial = document.createElementNS(SVG, 'svg');
    dial.setAttribute('viewBox', '0 0 64 64');
    dial.classList.add('dial');
    const arc = describeArc(32, 32, 24);
    this.track = svgPath(arc, 'track');
    this.fill = svgPath(arc, 'fill');
    this.pointer = document.createElementNS(SVG, 'line');
    for (const [name, value] of [['x1', 32], ['y1', 32], ['x2', 32], ['y2', 12]]) {
      this.pointer.setAttribute(name, String(value));
    }
    this.pointer.classList.add('pointer');
    dial.append(this.track, this.fill, this.pointer);

    this.valueText = document.createElement('div');
    this.valueText.className = 'knob-value';
    const label = document.createElement('div');
    label.className = 'knob-label';
    label.textContent = this.knob.text || this.knob.channel;

    element.append(dial, this.valueText, label);
    this.#listen(element);
    return element;
  }

  #listen(element) {
    let startY = 0;
    let startStep = 0;
    element.addEventListener('pointerdown', (event) => {
      element.setPointerCapture(event.pointerId);
      element.focus();
      this.dragging = true;
      startY = event.clientY;
      startStep = this.step;
      event.preventDefault();
    });
    element.addEventListener('pointermove', (event) => {
      if (!this.dragging) return;
      const steps = Math.round(((startY - event.clientY) / DRAG_PIXELS_FULL_RANGE) * KNOB_STEPS);
      this.#moveToStep(startStep + steps);
    });
    const endDrag = () => {
      this.dragging = false;
    };
    element.addEventListener('pointerup', endDrag);
    element.addEventListener('pointercancel', endDrag);
    element.addEventListener('wheel', (event) => {
      event.preventDefault();
      this.#moveToStep(this.step + (event.deltaY < 0 ? 1 : -1));
    }, { passive: false });
    element.addEventListener('dblclick', () => {
      this.#moveToStep(Math.round(normalised(this.knob, this.knob.initial) * KNOB_STEPS));
    });
    element.addEventListener('keydown', (event) => {
      const moves = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10 };
      if (event.key in moves) this.#moveToStep(this.step + moves[event.key]);
      else if (event.key === 'Home') this.#moveToStep(0);
      else if (event.key === 'End') this.#moveToStep(KNOB_STEPS);
      else return;
      event.preventDefault();
    });
  }

  #show() {
    const fraction = this.step / KNOB_STEPS;
    this.fill.style.setProperty('stroke-dasharray', `${fraction * 100} 100`);
    const angle = -SWEEP_DEGREES / 2 + fraction * SWEEP_DEGREES;
    this.pointer.setAttribute('transform', `rotate(${angle} 32 32)`);
    const text = formatValue(this.value);
    this.valueText.textContent = text;
    this.element.setAttribute('aria-valuenow', text);
  }
}

function svgPath(d, className) {
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', d);
  path.setAttribute('pathLength', '100');
  path.classList.add(className);
  return path;
}

/** The knob's 270-degree arc, open at the bottom, drawn clockwise. */
function describeArc(cx, cy, radius) {
  const point = (degrees) => {
    const radians = ((degrees - 90) * Math.PI) / 180;
    return `${(cx + radius * Math.cos(radians)).toFixed(3)} ${(cy + radius * Math.sin(radians)).toFixed(3)}`;
  };
  return `M ${point(-SWEEP_DEGREES / 2)} A ${radius} ${radius} 0 1 1 ${point(SWEEP_DEGREES / 2)}`;
}
