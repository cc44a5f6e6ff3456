// The real parts for the page tests: the page server binary with a certificate from a fresh test
// CA, Debian's Chromium trusting that CA, and a stand-in for the plug-in's clipboard tick.

import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

// The npm packages are installed in the build folder the tests run from, not beside this file.
const { chromium } = createRequire(path.join(process.cwd(), 'package.json'))('playwright-core');

const repository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const serverBinary = process.env.BRINDLEWAVER_PAGE_SERVER
  ?? path.join(repository, 'build/test/pageserver/brindlewaver-page-server');
const chromiumBinary = process.env.BRINDLEWAVER_CHROMIUM ?? '/usr/bin/chromium';

export const pageFolder = path.join(repository, 'page');
export const instanceId = '5f3c0a9e21d84b7c9a0e6b1d2c3f4a5b';
// The plug-in stand-in reads the clipboard this often (the plug-in itself every 50 ms).
const TICK_MS = 10;
export const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Starts the page server on a free port of localhost (127.0.0.1 and ::1, so that "localhost"
 *  connects whichever of the two /etc/hosts lists first) with a certificate from a new test CA. */
export async function startPageServer() {
  const folder = mkdtempSync(path.join(tmpdir(), 'brindlewaver-page-'));
  const caFolder = path.join(folder, 'ca');
  const dataFolder = path.join(folder, 'data');
  execFileSync(path.join(repository, 'scripts/make-test-ca'), ['--no-install', caFolder], { stdio: 'ignore' });

  const server = spawn(serverBinary, [
    '0', path.join(caFolder, 'localhost.pem'), path.join(caFolder, 'localhost.key'), pageFolder, dataFolder,
  ], { stdio: ['ignore', 'pipe', 'inherit'] });

  const origin = await new Promise((resolve, reject) => {
    let output = '';
    server.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /page at (https:\/\/localhost:\d+)\/host-ui\//.exec(output);
      if (match) resolve(match[1]);
    });
    server.on('exit', (code) => reject(new Error(`page server ended with ${code}: ${output}`)));
  });

  return {
    origin,
    caFile: path.join(caFolder, 'ca.pem'),
    folder,
    async stop() {
      const ended = new Promise((resolve) => server.once('exit', resolve));
      server.kill('SIGTERM');
      await ended;
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/** GET over HTTPS, trusting only the test CA. */
export function fetchText(address, caFile) {
  return new Promise((resolve, reject) => {
    https.get(address, { ca: readFileSync(caFile) }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
    }).on('error', reject);
  });
}

/**
 * Chromium with a fresh profile and a home folder whose NSS database trusts the test CA
 * (Chromium on Linux takes local authorities from there, not from the system store).
 */
export async function launchBrowser(pageServer) {
  const home = path.join(pageServer.folder, 'home');
  const nssDatabase = `sql:${path.join(home, '.pki/nssdb')}`;
  mkdirSync(path.join(home, '.pki/nssdb'), { recursive: true });
  execFileSync('certutil', ['-d', nssDatabase, '-N', '--empty-password']);
  execFileSync('certutil', ['-d', nssDatabase, '-A', '-t', 'C,,', '-n', 'brindlewaver-test-ca', '-i', pageServer.caFile]);

  const context = await chromium.launchPersistentContext(path.join(pageServer.folder, 'profile'), {
    executablePath: chromiumBinary,
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      // Only the page server on this machine may be reached; every other host name fails.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost',
    ],
    env: { ...process.env, HOME: home },
    viewport: { width: 990, height: 550 },
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: pageServer.origin });
  await context.addInitScript(`{ const TICK_MS = ${TICK_MS}; (${pluginTickScript})(); }`);
  return context;
}

/** The page server and Chromium for the tests of the describe block this is called in: started
 *  before its first test, stopped after its last. Its server and context are there once the tests
 *  run; open() shows a freshly loaded editor page in place of the one it showed before. */
export function usePageServerAndBrowser() {
  const setup = {};
  let shown;

  setup.open = async () => {
    await shown?.page.close();
    shown = await openEditorPage(setup.context, setup.server.origin);
    return shown;
  };

  before(async () => {
    setup.server = await startPageServer();
    setup.context = await launchBrowser(setup.server);
  });

  after(async () => {
    await setup.context?.close();
    await setup.server?.stop();
  });

  return setup;
}

export function pageAddress(origin) {
  return `${origin}/host-ui/?t=${Date.now()}&uid=${instanceId}&v=1.0.1`;
}

/**
 * Stands in for the plug-in's clipboard tick inside every page of the context: reads the
 * clipboard, notes each text that differs from the last one, and clears it after the messages
 * that the plug-in clears after. Read and clear happen in one step, as in the plug-in, so a write
 * of the page cannot fall between them. It runs in the page, where its timer is not slowed by
 * the round trips of the test driver, and reads more often than the plug-in's 50 ms; that each
 * text stays long enough for 50 ms ticks is checked on the write log, window.clipboardWrites,
 * which holds every write of the page with the times it began and ended. What it saw survives
 * reloads of the page, as the plug-in's memory does.
 */
function pluginTickScript() {
  const originalWrite = Clipboard.prototype.writeText;
  window.clipboardWrites = [];
  Clipboard.prototype.writeText = async function writeText(text) {
    const began = performance.now();
    await originalWrite.call(this, text);
    window.clipboardWrites.push({ text, began, ended: performance.now() });
  };

  const key = 'pluginTick';
  // The plug-in is taken to be open already: what stands on the clipboard when the first page
  // loads (left by an earlier test) is not new to it.
  const state = JSON.parse(sessionStorage.getItem(key) ?? '{"last":null,"seen":[]}');
  window.pluginTickSeen = () => state.seen;
  const clears = (text) => text === 'BRIN_STOP' || text === 'RESEND_STATE'
    || (text.startsWith('OPEN_URL|') && text.length > 'OPEN_URL|'.length);

  (async () => {
    for (;;) {
      try {
        const current = await navigator.clipboard.readText();
        if (clears(current)) await originalWrite.call(navigator.clipboard, '');
        if (state.last === null) state.last = current;
        if (current !== state.last) {
          state.last = current;
          if (current !== '') state.seen.push(current);
          sessionStorage.setItem(key, JSON.stringify(state));
        }
      } catch {
        // the page is not ready for the clipboard yet
      }
      await new Promise((resolve) => setTimeout(resolve, TICK_MS));
    }
  })();
}

/** What the plug-in stand-in of one page has seen. */
export class PluginTick {
  constructor(page) {
    this.page = page;
  }

  /** The messages seen so far, in order. */
  async messages() {
    for (;;) {
      try {
        return await this.page.evaluate(() => window.pluginTickSeen());
      } catch {
        await wait(20); // the page is loading again
      }
    }
  }

  /** Waits until the messages pass the test, and returns them. */
  async waitUntil(test, what, timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const seen = await this.messages();
      if (test(seen)) return seen;
      if (Date.now() > deadline) throw new Error(`no ${what} on the clipboard; seen: ${JSON.stringify(seen)}`);
      await wait(20);
    }
  }

  /** Waits for a message that passes the test, and returns it. */
  async waitFor(test, what, timeoutMs = 5000) {
    const seen = await this.waitUntil((messages) => messages.some(test), what, timeoutMs);
    return seen.find(test);
  }

  /** The page's clipboard writes: { text, began, ended } with times in ms. */
  writes() {
    return this.page.evaluate(() => window.clipboardWrites);
  }
}

/** Opens the page as the plug-in does and waits for its first message. */
export async function openEditorPage(context, origin) {
  const page = await context.newPage();
  await page.goto(pageAddress(origin));
  const tick = new PluginTick(page);
  await tick.waitFor((text) => text === 'RESEND_STATE', 'RESEND_STATE after loading');
  await page.locator('#knobs .knob').first().waitFor();
  return { page, tick };
}

/** A text as the plug-in puts it between single quotes in a script call. */
export function quoteForScript(text) {
  const escaped = text.replaceAll('\\', '\\\\').replaceAll('\n', '\\n').replaceAll('\r', '').replaceAll("'", "\\'");
  return `'${escaped}'`;
}

/** Runs a script the way the plug-in does: the call only when the page defines the function. */
export function callFromHost(page, functionName, argumentText) {
  return page.evaluate(`if(typeof ${functionName} === 'function') { ${functionName}(${argumentText}); }`);
}

export const base64 = (text) => Buffer.from(text, 'utf8').toString('base64');
