// Shared pieces of the browser tests: the headless page host as a child process, and headless
// Chromium driven by playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export function findChromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      const found = execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim();
      if (found) return found;
    } catch (e) { /* not on PATH */ }
  }
  throw new Error('no Chromium on PATH');
}

export async function launchBrowser() {
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: findChromium(), headless: true, args });
}

/** A fresh user folder; as a user who has seen the tour, unless tourDone is false. */
export function makeUserDir({ tourDone = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-browser-'));
  if (tourDone) fs.writeFileSync(path.join(dir, 'tour-done-2.txt'), '1');
  return dir;
}

/** The headless page host: its page address and every line it printed. */
export class PageHost {
  constructor(userDir, extraArgs = []) {
    const tool = process.env.VT_PAGEHOST;
    if (!tool) throw new Error('VT_PAGEHOST must name the vantrel-pagehost binary');
    this.lines = [];
    this.waiters = [];
    this.child = spawn(tool, ['--events', ...extraArgs], {
      env: { ...process.env, VANTREL_USER_DIR: userDir },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let pending = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      pending += chunk;
      let at;
      while ((at = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, at);
        pending = pending.slice(at + 1);
        this.lines.push(line);
        this.waiters = this.waiters.filter((w) => !w());
      }
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }

  /** Resolves with the first line for which test(line, index) holds, from index `from` on. */
  waitFor(test, { from = 0, timeout = 30000, what = 'a line' } = {}) {
    return new Promise((resolve, reject) => {
      const check = () => {
        for (let i = from; i < this.lines.length; i++) {
          if (test(this.lines[i], i)) { clearTimeout(timer); resolve({ line: this.lines[i], index: i }); return true; }
        }
        return false;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error('timed out waiting for ' + what + '; got:\n' + this.lines.slice(-30).join('\n')));
      }, timeout);
      if (!check()) this.waiters.push(check);
    });
  }

  /** A command line for the page host's standard input ("cc CHANNEL NUMBER VALUE"). */
  send(line) {
    this.child.stdin.write(line + '\n');
  }

  async url() {
    const { line } = await this.waitFor((l) => l.startsWith('http://'), { what: 'the page address' });
    return line;
  }

  /** Parsed JSON lines from index `from` on. */
  records(from = 0) {
    return this.lines.slice(from).filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
  }

  async stop() {
    if (this.child.exitCode === null) this.child.kill('SIGTERM');
    return this.exited;
  }
}

/** Records, in the page, the name of every native event that reaches it, before any page
    script runs. */
export const recordNativeEvents = () => {
  window.__vtSeen = [];
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        try { window.__vtSeen.push(JSON.parse(e.data)[0]); } catch (err) { /* not an event */ }
      });
    }
  };
};

/** A page host and a browser page on it, recording the native events the page sees and its
    errors. Everything started is listed in `opened` so the caller can end it. */
export async function openHostPage(browser, opened, { userDir = makeUserDir(), viewport = { width: 1000, height: 700 }, args = [] } = {}) {
  const host = new PageHost(userDir, args);
  opened.push({ host, userDir });
  const url = await host.url();
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(recordNativeEvents);
  await page.goto(url);
  opened[opened.length - 1].context = context;
  return { host, url, context, page, errors, userDir };
}

/** openHostPage, once the page has said "ready" and seen its first status. */
export async function openReadyPage(browser, opened, options) {
  const s = await openHostPage(browser, opened, options);
  await s.host.waitFor((l) => l === '{"page":"ready"}', { what: 'ready' });
  await s.page.waitForFunction(() => window.__vtSeen.includes('status'));
  return s;
}

/** Ends what openHostPage started. */
export async function closeAll(opened) {
  await Promise.all(opened.map(async (o) => { if (o.context) await o.context.close().catch(() => {}); await o.host.stop(); }));
  for (const o of opened) fs.rmSync(o.userDir, { recursive: true, force: true });
  opened.length = 0;
}

/** One browser for a test file, its artefact folder, and pages on page hosts that have said
    "ready" and had a status; everything is ended after the file's tests. */
export function browserSuite({ before, after }) {
  const suite = { browser: null, opened: [], artefacts: process.env.VT_PAGE_ARTEFACTS || path.resolve('artefacts') };
  before(async () => { suite.browser = await launchBrowser(); fs.mkdirSync(suite.artefacts, { recursive: true }); });
  after(async () => { await closeAll(suite.opened); if (suite.browser) await suite.browser.close(); });
  suite.ready = async (options) => {
    const s = await openHostPage(suite.browser, suite.opened, options);
    await s.host.waitFor((l) => l === '{"page":"ready"}', { what: 'ready' });
    await s.page.waitForFunction(() => window.__vtSeen.includes('status'));
    return s;
  };
  return suite;
}
