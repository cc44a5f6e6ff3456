// The editor page: code editor, knobs, knob-list editor, compile status and meters, and the four
// functions the plug-in calls. Everything the page tells the plug-in goes through the clipboard
// bridge as one of its messages.

import { ClipboardBridge } from './bridge.js';
import {
  HOST_PARAMETER_COUNT, KnobControl, codeAsPlayed, formatValue, knobProblem, parseKnobList, playingCodeIn,
  serializeKnobList,
} from './knobs.js';

const COMPILE_ANSWER_TIMEOUT_MS = 10000;
// The plug-in answers "RESEND_STATE" within a few of its 50 ms ticks, when it holds a knob list.
const PLUGIN_STATE_WAIT_MS = 1000;

const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);
const instanceId = /^[0-9a-f]{32}$/.test(query.get('uid') ?? '') ? query.get('uid') : 'default';
const draftKey = `brindlewaver.code.${instanceId}`;

const bridge = new ClipboardBridge({
  downloadTimeoutMs: COMPILE_ANSWER_TIMEOUT_MS,
  onError: (text) => showStatus('error', 'Cannot write to the clipboard', `The message "${text.slice(0, 80)}" did not reach the plug-in.`),
});

// The plug-in pushes its knob list at its first tick, which may come before this page has
// loaded; asking again after every load makes sure the page gets it.
bridge.send('RESEND_STATE');
window.addEventListener('pageshow', (event) => {
  if (event.persisted) bridge.send('RESEND_STATE');
});

//==============================================================================
// Status and meters

let compileAnswerTimer = null;

function showStatus(state, title, log = '') {
  const titleElement = $('status-title');
  titleElement.dataset.state = state;
  titleElement.textContent = title;
  const logElement = $('compile-log');
  logElement.dataset.state = state;
  logElement.textContent = log;
}

function setMeter(side, peak) {
  const value = Number.isFinite(peak) ? Math.max(0, peak) : 0;
  const decibels = 20 * Math.log10(Math.max(value, 1e-6));
  const fraction = Math.min(1, Math.max(0, (decibels + 60) / 60)); // -60 dB to 0 dB
  const meter = $(`meter-${side}`);
  meter.setAttribute('aria-valuenow', String(value));
  meter.classList.toggle('clipping', value > 1);
  meter.firstElementChild.style.setProperty('width', `${(fraction * 100).toFixed(1)}%`);
  $(`meter-${side}-text`).textContent = value > 0 ? `${decibels.toFixed(1)} dB` : '-inf';
}

//==============================================================================
// Knobs

let knobs = [];
let knobControls = [];
let knobsSentToHost = false; // does the plug-in hold the knob list shown here?

function showKnobs(list, values = {}) {
  knobs = list;
  knobControls = list.map((knob) => new KnobControl(knob, (moved, value) => {
    bridge.send(`PARAM|${moved.channel}|${formatValue(value)}`, `PARAM|${moved.channel}`);
  }));
  for (const control of knobControls) {
    const value = values[control.knob.channel];
    if (typeof value === 'number') control.showValue(value);
  }
  $('knobs').replaceChildren(...knobControls.map((control) => control.element));
  showKnobRows(list);
}

function showKnobValue(channel, value) {
  for (const control of knobControls) {
    if (control.knob.channel === channel) control.showValue(value);
  }
}

// The knob list carries the code that plays (see playingCodeIn), so that a project reopened,
// also on another machine, shows that code again. The plug-in keeps the list as it stands and
// binds its knobs anew only when they change, so sending it again moves no knob.
function sendKnobList() {
  if (!bridge.send(`SAVE_UI|${serializeKnobList(knobs, playing ?? { known: false })}`, 'SAVE_UI')) {
    showStatus('error', 'The knob list is too long', 'With the code it carries, it is more than the plug-in reads from the clipboard (8 MiB).');
    return;
  }
  knobsSentToHost = true;
}

//==============================================================================
// Knob-list editor

const ROW_FIELDS = [
  ['channel', 'text'], ['text', 'text'], ['min', 'number'], ['max', 'number'], ['initial', 'number'],
];

function knobRow(knob, index) {
  const row = document.createElement('tr');
  for (const [field, type] of ROW_FIELDS) {
    const input = document.createElement('input');
    input.type = type;
    if (type === 'number') input.step = 'any';
    input.name = field;
    input.value = String(knob[field]);
    input.setAttribute('aria-label', `${field} of knob ${index + 1}`);
    const cell = document.createElement('td');
    cell.append(input);
    row.append(cell);
  }
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'remove-knob';
  remove.textContent = '×';
  remove.title = 'Remove this knob';
  remove.addEventListener('click', () => {
    row.remove();
    markUnboundRows();
  });
  const cell = document.createElement('td');
  cell.append(remove);
  row.append(cell);
  return row;
}

function showKnobRows(list) {
  $('knob-rows').replaceChildren(...list.map(knobRow));
  $('knob-problem').textContent = '';
  markUnboundRows();
}

// Only the first 30 knobs get a host parameter that the host can automate.
function markUnboundRows() {
  [...$('knob-rows').rows].forEach((row, index) => {
    row.classList.toggle('unbound', index >= HOST_PARAMETER_COUNT);
    row.title = index >= HOST_PARAMETER_COUNT ? 'No host parameter: only the page moves this knob' : '';
  });
}

function knobsFromRows() {
  return [...$('knob-rows').rows].map((row) => {
    const field = (name) => row.querySelector(`input[name="${name}"]`).value.trim();
    const number = (name) => (field(name) === '' ? NaN : Number(field(name)));
    return { channel: field('channel'), text: field('text'), min: number('min'), max: number('max'), initial: number('initial') };
  });
}

const sameKnob = (a, b) => ['channel', 'text', 'min', 'max', 'initial'].every((field) => Object.is(a[field], b[field]));

function applyKnobRows() {
  if (playing === null) return; // the plug-in's knobs are on their way
  const list = knobsFromRows();
  for (const [index, knob] of list.entries()) {
    const problem = knobProblem(knob);
    if (problem) {
      $('knob-problem').textContent = `Knob ${index + 1}: ${problem}`;
      return;
    }
  }
  // The plug-in sets every knob to its initial value when it takes a list with other knobs; so
  // does the page. The same knobs again keep their values, there as here.
  const same = list.length === knobs.length && list.every((knob, index) => sameKnob(knob, knobs[index]));
  showKnobs(list, same ? Object.fromEntries(knobControls.map((control) => [control.knob.channel, control.value])) : {});
  sendKnobList();
}

$('add-knob').addEventListener('click', () => {
  const index = $('knob-rows').rows.length;
  const row = knobRow({ channel: '', text: '', min: 0, max: 1, initial: 0 }, index);
  $('knob-rows').append(row);
  markUnboundRows();
  row.querySelector('input').focus();
});
$('apply-knobs').addEventListener('click', applyKnobRows);

//==============================================================================
// Code editor and compiling

const editor = $('code');

function showLineNumbers() {
  const count = editor.value.split('\n').length;
  $('line-numbers').textContent = Array.from({ length: count }, (_, i) => i + 1).join('\n');
  $('line-numbers').scrollTop = editor.scrollTop;
}

//==============================================================================
// What plays in the plug-in, and what the editor shows

// The code that plays, as the plug-in's knob list carries it: { known: true, code } (code null
// when none of this page's code plays) or { known: false } for a project saved without it; null
// until the plug-in has answered, or has had the time to.
let playing = null;
let exampleCode;
let exampleKnobs;
let codeShown = false; // the editor shows what goes with `playing`

const samePlaying = (a, b) => a !== null && b !== null && a.known === b.known && a.code === b.code;

// A draft is the user's text on top of the code that played when it was written, kept while this
// plug-in instance lives, since the page is loaded afresh whenever the editor shows again.
function saveDraft() {
  if (playing === null) return;
  try {
    localStorage.setItem(draftKey, JSON.stringify({ base: playing, text: editor.value }));
  } catch {
    // Storage may be off in the web view; the draft then lives as long as the page.
  }
}

function loadDraft() {
  try {
    const draft = JSON.parse(localStorage.getItem(draftKey));
    return draft && typeof draft.text === 'string' && draft.base && typeof draft.base === 'object' ? draft : null;
  } catch {
    return null;
  }
}

function setEditorText(text) {
  editor.value = text;
  showLineNumbers();
}

/** Takes what the plug-in plays; the editor shows it unless it already showed the same. */
function takePlaying(state) {
  if (samePlaying(playing, state) && codeShown) return;
  playing = state;
  codeShown = false;
  showPlaying();
}

// The editor shows the code that plays, or the user's draft written on top of exactly that code.
// With nothing of this page playing it shows the example; with a project that does not carry its
// code, nothing, and says so: the code it plays is not the example, and must not be replaced by a
// text the user never saw.
function showPlaying() {
  if (codeShown || playing === null) return;
  if (playing.known && playing.code === null && exampleCode === undefined) return; // still loading
  if (knobControls.length === 0 && !knobsSentToHost && exampleKnobs !== undefined) showKnobs(exampleKnobs);

  const draft = loadDraft();
  if (draft !== null && samePlaying(draft.base, playing)) setEditorText(draft.text);
  else if (playing.known) setEditorText(playing.code ?? exampleCode);
  else setEditorText('');
  codeShown = true;

  editor.readOnly = false;
  $('compile').disabled = false;
  const notice = $('code-notice');
  notice.hidden = playing.known;
  notice.textContent = playing.known ? '' : 'This project was saved by an earlier version of the plug-in, which did not keep '
    + 'its code for the editor: the code it plays is not shown here. Compile code of your own to replace it.';
  if (draft !== null && samePlaying(draft.base, playing) && typeof playing.code === 'string' && draft.text !== playing.code) {
    showStatus('idle', 'Not compiled', 'The editor holds your changes; the plug-in plays the code as it was before them.');
  }
}

editor.addEventListener('input', () => {
  showLineNumbers();
  saveDraft();
});
editor.addEventListener('scroll', () => {
  $('line-numbers').scrollTop = editor.scrollTop;
});
editor.addEventListener('keydown', (event) => {
  if (event.key === 'Tab' && !event.ctrlKey && !event.metaKey && !event.altKey) {
    event.preventDefault();
    editor.setRangeText('  ', editor.selectionStart, editor.selectionEnd, 'end');
    editor.dispatchEvent(new Event('input'));
  }
});
document.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    compile();
  }
});

// The codes handed to the plug-in whose compile results are still to come, oldest first: the
// bridge writes nothing after a code message until its result has come.
const compiles = [];

async function compile() {
  // Before the plug-in has told what plays, the editor holds nothing of the user's.
  if (playing === null || $('compile').disabled) return;
  // An editor that shows the playing code unchanged compiles that very code: a text area gives
  // line breaks as LF whatever the code held.
  const unchanged = playing.known && playing.code !== null && editor.value === playing.code.replace(/\r\n?/g, '\n');
  const code = unchanged ? playing.code : editor.value;
  if (code.trim() === '') {
    showStatus('error', 'Nothing to compile');
    return;
  }
  $('compile').disabled = true;
  showStatus('busy', 'Uploading…');
  try {
    const response = await fetch(new URL('/api/code', location.origin), {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain; charset=utf-8' },
      body: code,
    });
    const answer = (await response.text()).trim();
    if (response.status !== 201) throw new Error(answer || `HTTP ${response.status}`);
    if (!answer.startsWith(`${location.origin}/`)) throw new Error(`unexpected code address ${answer}`);

    // A plug-in that never had this page's knobs gets them before the code that reads them.
    if (!knobsSentToHost) sendKnobList();
    bridge.send(`BRIN_DL|${answer}`);
    compiles.push(codeAsPlayed(code));
    showStatus('busy', 'Compiling…');
    clearTimeout(compileAnswerTimer);
    compileAnswerTimer = setTimeout(() => {
      compiles.length = 0; // a result that still comes counts as one this page did not ask for
      showStatus('error', 'No answer from the plug-in', `The code is stored at ${answer}, but no compile result came back.`);
    }, COMPILE_ANSWER_TIMEOUT_MS);
  } catch (error) {
    showStatus('error', 'Upload failed', String(error.message ?? error));
  } finally {
    $('compile').disabled = false;
  }
}

$('compile').addEventListener('click', compile);
$('stop').addEventListener('click', () => {
  bridge.send('BRIN_STOP');
  clearTimeout(compileAnswerTimer);
  showStatus('idle', 'Stopped', 'The audio passes through dry until the next compile.');
});

// Links open in the user's browser through the plug-in; the page itself never leaves.
document.addEventListener('click', (event) => {
  const link = event.target.closest('a[data-external]');
  if (!link) return;
  event.preventDefault();
  if (/^https?:$/i.test(link.protocol)) bridge.send(`OPEN_URL|${link.href}`);
});

//==============================================================================
// Functions the plug-in calls

function decodeBase64Text(base64) {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return new TextDecoder('utf-8').decode(bytes);
}

/** The plug-in's knob list and its channel values, both as Base64 of UTF-8 JSON. */
window.restoreSessionFromHost = (knobListBase64, valuesBase64) => {
  let list;
  let values;
  let state;
  try {
    const text = decodeBase64Text(knobListBase64);
    list = parseKnobList(text);
    state = playingCodeIn(text);
    values = JSON.parse(decodeBase64Text(valuesBase64));
  } catch (error) {
    showStatus('error', 'Cannot read the plug-in\'s knobs', String(error.message ?? error));
    return;
  }
  showKnobs(list, values && typeof values === 'object' ? values : {});
  knobsSentToHost = true;
  takePlaying(state);
};

/** A knob value that changed in the plug-in (host automation, or the echo of a page move). */
window.updateKnobFromHost = (channel, value) => {
  showKnobValue(String(channel), Number(value));
};

/** The result of the latest compile: "Compilation Success", or Csound's messages. */
window.handleBridgeStatus = (success, message) => {
  clearTimeout(compileAnswerTimer);
  bridge.downloadEnded();
  if (success) showStatus('ok', 'Compiled', String(message));
  else showStatus('error', 'Compile failed', String(message));

  if (compiles.length === 0) {
    // A compile this page did not start: the host restored a project, or another program handed
    // code over. What the page shows may no longer be what plays; the plug-in tells again.
    bridge.send('RESEND_STATE');
    return;
  }
  // Only code that compiled plays, and only then is it the code the project keeps with its knobs.
  const code = compiles.shift();
  if (success) {
    playing = { known: true, code };
    codeShown = true;
    $('code-notice').hidden = true;
    sendKnobList();
    saveDraft();
  }
};

/** Output peaks of the last audio block, 1.0 being full scale. */
window.updateMeters = (left, right) => {
  setMeter('left', Number(left));
  setMeter('right', Number(right));
};

//==============================================================================
// Start

async function fetchPageFile(name) {
  const response = await fetch(name, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
  return response.text();
}

async function start() {
  $('version').textContent = query.get('v') ? `v${query.get('v')}` : '';
  // Nothing can be compiled until the plug-in has told what it plays.
  editor.readOnly = true;
  $('compile').disabled = true;
  // A plug-in that holds no knob list sends none: nothing of this page plays there yet.
  setTimeout(() => {
    if (playing === null) takePlaying({ known: true, code: null });
  }, PLUGIN_STATE_WAIT_MS);

  try {
    const [code, knobList] = await Promise.all([fetchPageFile('example.csd'), fetchPageFile('example-knobs.json')]);
    exampleCode = code;
    exampleKnobs = parseKnobList(knobList);
  } catch (error) {
    // The editor still works, starting empty.
    exampleCode = '';
    exampleKnobs = [];
    showStatus('error', 'The page could not load its example', String(error.message ?? error));
  }
  showPlaying();
}

start();
