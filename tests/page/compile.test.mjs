import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  base64, callFromHost, fetchText, openEditorPage, pageAddress, pageFolder, PluginTick, quoteForScript,
  usePageServerAndBrowser, wait,
} from './harness.mjs';

// Long enough for several of the plug-in's ticks and the page's pacing.
const QUIET_MS = 600;

const example = () => readFileSync(path.join(pageFolder, 'example.csd'), 'utf8');
const exampleKnobs = () => JSON.parse(readFileSync(path.join(pageFolder, 'example-knobs.json'), 'utf8'));

/** The knob list as the plug-in hands it back: the example's knobs, with or without a code. */
const savedKnobList = (fields) => JSON.stringify([{ ...exampleKnobs()[0], ...fields }]);

const restoreSession = (page, knobList) => callFromHost(page, 'restoreSessionFromHost', `'${base64(knobList)}', '${base64('{}')}'`);

const escapeForPattern = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

describe('compiling', () => {
  const setup = usePageServerAndBrowser();

  test('Compile stores the code on the page server and hands its https address to the plug-in', async () => {
    const { page, tick } = await openEditorPage(setup.context, setup.server.origin);
    const code = readFileSync(path.join(pageFolder, 'example.csd'), 'utf8')
      .replace('instr 1', "instr 1 ; Grüße ♪ 'quoted' \\ back");
    await page.fill('#code', code);

    await page.click('#compile');
    const message = await tick.waitFor((text) => text.startsWith('BRIN_DL|'), 'code download message');

    const address = message.slice('BRIN_DL|'.length);
    assert.match(address, new RegExp(`^${escapeForPattern(setup.server.origin)}/code/[0-9a-f]{32}\\.csd$`));
    const fetched = await fetchText(address, setup.server.caFile);
    assert.equal(fetched.status, 200);
    assert.equal(fetched.body, code);

    // The plug-in never had this page's knobs, so the knob list goes before the code.
    const seen = await tick.messages();
    const saveIndex = seen.findIndex((text) => text.startsWith('SAVE_UI|'));
    assert.ok(saveIndex >= 0 && saveIndex < seen.indexOf(message), JSON.stringify(seen));
    const sentList = JSON.parse(seen[saveIndex].slice('SAVE_UI|'.length));
    const exampleList = JSON.parse(readFileSync(path.join(pageFolder, 'example-knobs.json'), 'utf8'));
    assert.deepEqual(sentList, [{ ...exampleList[0], code: null }], 'no code of the page plays yet');

    assert.equal(await page.textContent('#status-title'), 'Compiling…');
    await page.close();
  });

  test('every compile gets an address of its own; the knob list goes with each code that compiled, never with one that failed', async () => {
    const { page, tick } = await openEditorPage(setup.context, setup.server.origin);
    const first = example().replace('instr 1', 'instr 1 ; first');
    const second = example().replace('instr 1', 'instr 1 ; second');

    await page.fill('#code', first);
    await page.click('#compile');
    await tick.waitFor((text) => text.startsWith('BRIN_DL|'), 'first code download message');
    await callFromHost(page, 'handleBridgeStatus', "true, 'Compilation Success'");
    await page.fill('#code', second);
    await page.click('#compile');
    let seen = await tick.waitUntil(
      (messages) => messages.filter((text) => text.startsWith('BRIN_DL|')).length === 2,
      'second code download message',
    );
    await callFromHost(page, 'handleBridgeStatus', "false, 'error: syntax error'");
    await wait(QUIET_MS);
    seen = await tick.messages();

    const kinds = seen.map((text) => text.split('|')[0]);
    assert.deepEqual(kinds, ['RESEND_STATE', 'SAVE_UI', 'BRIN_DL', 'SAVE_UI', 'BRIN_DL'], JSON.stringify(seen));
    const addresses = seen.filter((text) => text.startsWith('BRIN_DL|'));
    assert.notEqual(addresses[0], addresses[1]);
    const [before, after] = seen.filter((text) => text.startsWith('SAVE_UI|')).map((text) => JSON.parse(text.slice('SAVE_UI|'.length)));
    assert.equal(before[0].code, null);
    assert.equal(after[0].code, first, 'the code that compiled, exactly');
    assert.deepEqual(after[0].parameters, before[0].parameters);
    await page.close();
  });

  test('a reopened project shows the code that plays, and Compile hands over exactly that code', async () => {
    const { page, tick } = await openEditorPage(setup.context, setup.server.origin);
    // Saved on another machine: CR LF line ends, text beyond ASCII, quotes and backslashes.
    const saved = '<CsoundSynthesizer>\r\n<CsInstruments>\r\n; Grüße ♪ "q" \'s\' C:\\csd\\\r\n'
      + 'instr 1\r\n  a1, a2 ins\r\n  outs a1, a2\r\nendin\r\n</CsInstruments>\r\n</CsoundSynthesizer>\r\n';

    await restoreSession(page, savedKnobList({ code: saved }));
    assert.equal(await page.inputValue('#code'), saved.replaceAll('\r\n', '\n'));
    assert.equal(await page.isVisible('#code-notice'), false);

    await page.click('#compile');
    const message = await tick.waitFor((text) => text.startsWith('BRIN_DL|'), 'code download message');
    const fetched = await fetchText(message.slice('BRIN_DL|'.length), setup.server.caFile);
    assert.equal(fetched.body, saved, 'byte for byte');
    assert.deepEqual((await tick.messages()).filter((text) => text.startsWith('SAVE_UI|')), [], 'the plug-in holds the knobs');
    await page.close();
  });

  test('a project saved without its code says so, and Compile sends nothing the user did not see', async () => {
    const { page, tick } = await openEditorPage(setup.context, setup.server.origin);

    await restoreSession(page, savedKnobList({}));
    assert.equal(await page.inputValue('#code'), '');
    assert.equal(await page.isVisible('#code-notice'), true);
    assert.match(await page.textContent('#code-notice'), /the code it plays is not shown here/);
    assert.equal(await page.locator('#knobs .knob').count(), exampleKnobs()[0].parameters.length);

    await page.click('#compile');
    await page.click('#apply-knobs');
    await wait(QUIET_MS);
    assert.equal(await page.textContent('#status-title'), 'Nothing to compile');
    const seen = await tick.messages();
    assert.deepEqual(seen.map((text) => text.split('|')[0]), ['RESEND_STATE', 'SAVE_UI'], JSON.stringify(seen));
    assert.equal('code' in JSON.parse(seen[1].slice('SAVE_UI|'.length))[0], false, 'the knob list still tells that the code is not known');
    await page.close();
  });

  test('nothing can be compiled before the plug-in has told what plays', async () => {
    const page = await setup.context.newPage();
    // The page's own timers stand still until the test lets them run.
    await page.clock.install();
    await page.goto(pageAddress(setup.server.origin));
    const tick = new PluginTick(page);
    const saved = example().replace('instr 1', 'instr 1 ; saved with the project');

    assert.deepEqual(await page.evaluate(() => {
      const before = { readOnly: document.getElementById('code').readOnly, disabled: document.getElementById('compile').disabled };
      document.getElementById('compile').click();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }));
      return before;
    }), { readOnly: true, disabled: true });

    await restoreSession(page, savedKnobList({ code: saved }));
    await page.clock.resume();
    await tick.waitFor((text) => text === 'RESEND_STATE', 'RESEND_STATE');
    await wait(QUIET_MS + 1000);
    assert.deepEqual(await tick.messages(), ['RESEND_STATE']);
    assert.equal(await page.inputValue('#code'), saved);
    await page.close();
  });

  test('a knob list too long for the clipboard is not sent, and the page says so', async () => {
    const { page, tick } = await openEditorPage(setup.context, setup.server.origin);
    // Each control character takes six bytes in JSON: well over 8 MiB.
    await restoreSession(page, savedKnobList({ code: '\u0001'.repeat(1500000) }));
    await page.click('#apply-knobs');
    await wait(QUIET_MS);
    assert.equal(await page.textContent('#status-title'), 'The knob list is too long');
    assert.deepEqual(await tick.messages(), ['RESEND_STATE']);
    await page.close();
  });

  test('the page asks for the plug-in\'s state after every load and keeps the code it was given', async () => {
    const { page, tick } = await openEditorPage(setup.context, setup.server.origin);
    const code = '<CsoundSynthesizer>\n; draft kept across loads\n</CsoundSynthesizer>\n';
    await page.fill('#code', code);

    await page.reload();
    await tick.waitUntil(
      (messages) => messages.filter((text) => text === 'RESEND_STATE').length === 2,
      'RESEND_STATE after reloading',
    );
    await page.locator('#knobs .knob').first().waitFor();
    assert.equal(await page.inputValue('#code'), code);
    await page.close();
  });
});
