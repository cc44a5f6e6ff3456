import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  base64, callFromHost, usePageServerAndBrowser, wait,
} from './harness.mjs';

const knobLabels = (page) => page.locator('#knobs .knob-label').allTextContents();
const knobValues = (page) => page.locator('#knobs .knob').evaluateAll((knobs) => knobs.map((k) => k.getAttribute('aria-valuenow')));
const knobFor = (page, channel) => page.locator(`#knobs .knob[data-channel="${channel}"]`);

// Long enough for several of the plug-in's ticks and the page's pacing.
const QUIET_MS = 600;

describe('knobs', () => {
  const setup = usePageServerAndBrowser();
  let page;
  let tick;

  // Each test starts on a freshly loaded page with the example's knobs.
  const open = async () => {
    ({ page, tick } = await setup.open());
  };

  test('dragging a knob sends "PARAM|channel|value" with the value it shows', async () => {
    await open();
    const box = await knobFor(page, 'cutoff').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;

    // 200 pixels cover the whole range in 100 steps; the example's 2000 Hz lies near step 10.
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 20, { steps: 4 });
    await page.mouse.up();

    const shown = await knobFor(page, 'cutoff').getAttribute('aria-valuenow');
    assert.equal(shown, '4016');
    await tick.waitFor((text) => text === `PARAM|cutoff|${shown}`, 'the dragged value');
    for (const text of (await tick.messages()).filter((t) => t.startsWith('PARAM|'))) {
      assert.match(text, /^PARAM\|cutoff\|\d+(\.\d+)?$/);
    }
  });

  test('the arrow keys move a focused knob by one step of its range', async () => {
    await open();
    await knobFor(page, 'gain').focus();
    await page.keyboard.press('ArrowDown');
    await tick.waitFor((text) => text === 'PARAM|gain|0.79', 'one step down');
    await page.keyboard.press('End');
    await tick.waitFor((text) => text === 'PARAM|gain|1', 'the top of the range');
  });

  test('restoreSessionFromHost shows the plug-in\'s knobs at its values and sends nothing back', async () => {
    await open();
    const knobList = JSON.stringify([
      { parameters: [{ channel: 'drive', text: 'Drive', range_initial: 1, range_min: 1, range_max: 10 }], code: 'instr 1\nendin\n' },
      { name: 'an element without knobs' },
      { parameters: [
        { channel: 'tone', text: 'Höhe ♪', range_initial: 0.5, range_min: 0, range_max: 1 },
        { channel: 'mix', text: 'Mix', range_initial: 0.25, range_min: 0, range_max: 1 },
      ] },
    ]);
    // The values as the plug-in writes them: one member per channel, names in order, multi-line.
    const values = '{\n  "drive": 7.5,\n  "old_channel": 3.0,\n  "tone": 0.125\n}';

    await callFromHost(page, 'restoreSessionFromHost', `'${base64(knobList)}', '${base64(values)}'`);

    assert.deepEqual(await knobLabels(page), ['Drive', 'Höhe ♪', 'Mix']);
    assert.deepEqual(await knobValues(page), ['7.5', '0.125', '0.25']);
    assert.deepEqual(
      await page.locator('#knob-rows input[name="channel"]').evaluateAll((inputs) => inputs.map((i) => i.value)),
      ['drive', 'tone', 'mix'],
    );

    // The plug-in already holds this list: compiling must not send it again, which would put
    // every knob back to its initial value.
    await page.click('#compile');
    await tick.waitFor((text) => text.startsWith('BRIN_DL|'), 'code download message');
    await wait(QUIET_MS);
    assert.deepEqual((await tick.messages()).filter((text) => !text.startsWith('BRIN_DL|')), ['RESEND_STATE']);
  });

  test('updateKnobFromHost moves the knobs of the channel without answering', async () => {
    await open();
    await callFromHost(page, 'updateKnobFromHost', "'cutoff', 440");
    await callFromHost(page, 'updateKnobFromHost', "'no_such_channel', 1");

    assert.equal(await knobFor(page, 'cutoff').getAttribute('aria-valuenow'), '440');
    await wait(QUIET_MS);
    assert.deepEqual(await tick.messages(), ['RESEND_STATE']);
  });

  test('the knob-list editor sends the edited list and shows its knobs', async () => {
    await open();
    await page.click('#add-knob');
    const row = page.locator('#knob-rows tr').last();
    await row.locator('input[name="channel"]').fill('drive');
    await row.locator('input[name="text"]').fill('Drive');
    await row.locator('input[name="min"]').fill('1');
    await row.locator('input[name="max"]').fill('10');
    await row.locator('input[name="initial"]').fill('2');
    await page.locator('#knob-rows tr').first().locator('button.remove-knob').click();
    await page.click('#apply-knobs');

    const message = await tick.waitFor((text) => text.startsWith('SAVE_UI|'), 'knob list message');
    // No code of this page plays in a plug-in that sent no knob list.
    assert.deepEqual(JSON.parse(message.slice('SAVE_UI|'.length)), [{ parameters: [
      { channel: 'cutoff', text: 'Cutoff (Hz)', range_initial: 2000, range_min: 20, range_max: 20000 },
      { channel: 'resonance', text: 'Resonance', range_initial: 0.2, range_min: 0, range_max: 0.9 },
      { channel: 'drive', text: 'Drive', range_initial: 2, range_min: 1, range_max: 10 },
    ], code: null }]);
    assert.deepEqual(await knobLabels(page), ['Cutoff (Hz)', 'Resonance', 'Drive']);
    assert.deepEqual(await knobValues(page), ['2000', '0.2', '2']);
  });

  test('the knob-list editor refuses knobs the plug-in cannot use', async () => {
    await open();
    const cases = [
      { what: 'empty channel', channel: '', min: '0', max: '1', initial: '0' },
      { what: 'bar in the channel', channel: 'a|b', min: '0', max: '1', initial: '0' },
      { what: 'blank in the channel', channel: 'my gain', min: '0', max: '1', initial: '0' },
      { what: 'no range', channel: 'level', min: '1', max: '1', initial: '1' },
      { what: 'missing max', channel: 'level', min: '0', max: '', initial: '0' },
      { what: 'initial outside the range', channel: 'level', min: '0', max: '10', initial: '12' },
    ];
    const row = page.locator('#knob-rows tr').first();

    for (const { what, ...fields } of cases) {
      for (const [name, value] of Object.entries(fields)) await row.locator(`input[name="${name}"]`).fill(value);
      await page.click('#apply-knobs');
      assert.match(await page.textContent('#knob-problem'), /^Knob 1: /, what);
    }

    await wait(QUIET_MS);
    assert.deepEqual(await tick.messages(), ['RESEND_STATE']);
    assert.deepEqual(await knobLabels(page), ['Gain', 'Cutoff (Hz)', 'Resonance']);
  });
});
