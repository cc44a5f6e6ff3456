import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  callFromHost, fetchText, openEditorPage, pageFolder, usePageServerAndBrowser,
} from './harness.mjs';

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
    assert.deepEqual(sentList, exampleList);

    assert.equal(await page.textContent('#status-title'), 'Compiling…');
    await page.close();
  });

  test('every compile gets an address of its own, and the knob list goes only once', async () => {
    const { page, tick } = await openEditorPage(setup.context, setup.server.origin);

    await page.click('#compile');
    await tick.waitFor((text) => text.startsWith('BRIN_DL|'), 'first code download message');
    await callFromHost(page, 'handleBridgeStatus', "true, 'Compilation Success'");
    await page.click('#compile');
    const seen = await tick.waitUntil(
      (messages) => messages.filter((text) => text.startsWith('BRIN_DL|')).length === 2,
      'second code download message',
    );

    const addresses = seen.filter((text) => text.startsWith('BRIN_DL|'));
    assert.notEqual(addresses[0], addresses[1]);
    assert.equal(seen.filter((text) => text.startsWith('SAVE_UI|')).length, 1, JSON.stringify(seen));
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
