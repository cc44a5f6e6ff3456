import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  callFromHost, launchBrowser, openEditorPage, quoteForScript, startPageServer,
} from './harness.mjs';

const knobFor = (page, channel) => page.locator(`#knobs .knob[data-channel="${channel}"]`);

describe('bridge', () => {
  let server;
  let context;
  let page;
  let tick;

  before(async () => {
    server = await startPageServer();
    context = await launchBrowser(server);
  });

  after(async () => {
    await context?.close();
    await server?.stop();
  });

  const open = async () => {
    await page?.close();
    ({ page, tick } = await openEditorPage(context, server.origin));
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
