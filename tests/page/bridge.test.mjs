import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  callFromHost, quoteForScript, usePageServerAndBrowser, wait,
} from './harness.mjs';

const knobFor = (page, channel) => page.locator(`#knobs .knob[data-channel="${channel}"]`);

describe('bridge', () => {
  const setup = usePageServerAndBrowser();
  let page;
  let tick;

  const open = async () => {
    ({ page, tick } = await setup.open());
  };

  test('quick successive messages all reach the plug-in, in order, each long enough for its tick', async () => {
    await open();
    const address = page.url();

    // All at once, much faster than the plug-in reads the clipboard.
    await page.click('#stop');
    await knobFor(page, 'gain').press('ArrowUp');
    await knobFor(page, 'cutoff').press('ArrowUp');
    await page.click('text=Csound manual');
    await page.click('#stop');

    const expected = [
      'RESEND_STATE',
      'BRIN_STOP',
      'PARAM|gain|0.81',
      'PARAM|cutoff|2217.8',
      'OPEN_URL|https://csound.com/docs/manual/index.html',
      'BRIN_STOP',
    ];
    const seen = await tick.waitUntil((messages) => messages.length >= expected.length, 'all messages');
    assert.deepEqual(seen, expected);
    assert.equal(page.url(), address, 'a link opens through the plug-in, not in the page');

    const writes = await tick.writes();
    for (let i = 1; i < writes.length; ++i) {
      const gap = writes[i].began - writes[i - 1].ended;
      assert.ok(gap >= 100, `only ${gap.toFixed(1)} ms between "${writes[i - 1].text}" and "${writes[i].text}"`);
    }
  });

  test('a message equal to the last one reaches the plug-in again', async () => {
    await open();

    // The plug-in clears the clipboard after a stop; the page cannot know when it did.
    await page.click('#stop');
    await page.click('#stop');
    await tick.waitUntil((messages) => messages.filter((text) => text === 'BRIN_STOP').length === 2, 'the second stop');

    // A knob move stays on the clipboard. The host moves the knob back, the user moves it to
    // the same value again: the same text, which the plug-in must still see as new.
    await knobFor(page, 'gain').press('ArrowUp');
    await tick.waitFor((text) => text === 'PARAM|gain|0.81', 'the knob move');
    await callFromHost(page, 'updateKnobFromHost', "'gain', 0.8");
    await knobFor(page, 'gain').press('ArrowUp');
    await tick.waitUntil(
      (messages) => messages.filter((text) => text === 'PARAM|gain|0.81').length === 2,
      'the repeated knob move',
    );
  });

  test('after a download message nothing else is written until the compile result comes', async () => {
    await open();
    await page.click('#compile');
    await tick.waitFor((text) => text.startsWith('BRIN_DL|'), 'the download message');

    // The user turns a knob while the plug-in downloads: the move waits, since the plug-in
    // clears the clipboard when the code arrives.
    await knobFor(page, 'gain').press('ArrowUp');
    await wait(600);
    assert.equal((await tick.messages()).at(-1).startsWith('BRIN_DL|'), true, JSON.stringify(await tick.messages()));

    await callFromHost(page, 'handleBridgeStatus', "true, 'Compilation Success'");
    const seen = await tick.waitFor((text) => text === 'PARAM|gain|0.81', 'the knob move after the result');
    assert.ok(seen);
  });

  test('a knob move never overtakes a knob list, a code or a stop queued before it', async () => {
    await open();
    // The queue holds everything after a code message until the compile result comes.
    await page.click('#compile');
    await tick.waitFor((text) => text.startsWith('BRIN_DL|'), 'the download message');

    await knobFor(page, 'gain').press('ArrowUp');
    await page.click('#apply-knobs');
    await knobFor(page, 'gain').press('ArrowUp');
    await page.click('#stop');
    await knobFor(page, 'gain').press('ArrowUp');
    await knobFor(page, 'gain').press('ArrowUp');
    await callFromHost(page, 'handleBridgeStatus', "false, 'error'");

    const seen = await tick.waitUntil((messages) => messages.length >= 8, 'all messages');
    await wait(400);
    assert.deepEqual((await tick.messages()).slice(3).map((text) => (text.startsWith('SAVE_UI|') ? 'SAVE_UI|…' : text)), [
      'PARAM|gain|0.81',
      'SAVE_UI|…',
      'PARAM|gain|0.82',
      'BRIN_STOP',
      'PARAM|gain|0.84', // two moves in a row: only the latest goes
    ], JSON.stringify(seen));
  });

  test('the last message gives way to an empty text once it has stood for two ticks', async () => {
    await open();
    await knobFor(page, 'gain').press('ArrowUp');
    await tick.waitFor((text) => text === 'PARAM|gain|0.81', 'the knob move');

    const deadline = Date.now() + 5000;
    let writes;
    for (;;) {
      writes = await tick.writes();
      if (writes.at(-1).text === '' && writes.at(-2)?.text === 'PARAM|gain|0.81') break;
      assert.ok(Date.now() < deadline, `no empty text after the knob move: ${JSON.stringify(writes)}`);
      await wait(20);
    }
    const stood = writes.at(-1).began - writes.at(-2).ended;
    assert.ok(stood >= 100, `the knob move stood only ${stood.toFixed(1)} ms`);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '');

    // Nothing more is written while nothing happens.
    await wait(400);
    assert.equal((await tick.writes()).length, writes.length);
  });

  test('handleBridgeStatus shows the compile log of a failure and the success of the next compile', async () => {
    await open();
    const log = "error: syntax error, unexpected T_IDENT (token \"kgian\")\n"
      + "from file C:\\csd\\effect.csd (1), line 14:\r\n>>>kgian <<<\nParsing failed: it's not a variable";

    await callFromHost(page, 'handleBridgeStatus', `false, ${quoteForScript(log)}`);
    assert.equal(await page.getAttribute('#status-title', 'data-state'), 'error');
    assert.equal(await page.textContent('#compile-log'), log.replaceAll('\r', ''));
    assert.ok(await page.isVisible('#compile-log'));

    await callFromHost(page, 'handleBridgeStatus', "true, 'Compilation Success'");
    assert.equal(await page.getAttribute('#status-title', 'data-state'), 'ok');
    assert.equal(await page.textContent('#compile-log'), 'Compilation Success');
  });

  test('updateMeters shows both output peaks, a peak above full scale as clipping', async () => {
    await open();
    const meter = async (side) => ({
      peak: await page.getAttribute(`#meter-${side}`, 'aria-valuenow'),
      clipping: await page.locator(`#meter-${side}.clipping`).count() === 1,
      width: (await page.locator(`#meter-${side} .meter-bar`).boundingBox()).width,
    });

    await callFromHost(page, 'updateMeters', '0.125, 1.250');
    const left = await meter('left');
    const right = await meter('right');
    assert.deepEqual([left.peak, left.clipping], ['0.125', false]);
    assert.deepEqual([right.peak, right.clipping], ['1.25', true]);
    assert.ok(left.width > 0 && left.width < right.width, `${left.width} < ${right.width}`);

    await callFromHost(page, 'updateMeters', '0.000, 0.000');
    assert.deepEqual(await page.locator('.meter-text').allTextContents(), ['-inf', '-inf']);
  });
});
