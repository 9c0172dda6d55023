// Runs the production build of the page in Debian's Chromium with a fake desktop bridge in Node
// and the fake backend on loopback. Every page fails its test on a page error, a console error,
// a CSP violation or a request to any host but loopback.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startFakeBackend } from './fakeBackend.mjs';

const DIST = fileURLToPath(new URL('../../dist/', import.meta.url));
const CHROMIUM = process.env.PELLUCOR_CHROMIUM || '/usr/bin/chromium';
export const RUNPOD_BASE = 'https://api.runpod.ai';
export const STORAGE_KEY = 'pellucor-progress';
// How long a test waits for the page to reach a state it polls for, and for a browser action:
// long enough for a loaded machine, so it runs out only when something is wrong.
export const PATIENCE_MS = 60_000;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

// Serves dist/ as the shell's asset scheme does: a path without an extension gets index.html.
export async function startPageServer() {
  if (!existsSync(path.join(DIST, 'index.html'))) throw new Error('ui/dist is missing: run the production build first');
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let file = path.normalize(path.join(DIST, decodeURIComponent(url.pathname)));
    if (!file.startsWith(DIST)) {
      res.writeHead(403);
      return res.end();
    }
    if (!path.extname(file)) file = path.join(DIST, 'index.html');
    if (!existsSync(file)) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

export class Rejection {
  constructor(value) {
    this.value = value;
  }
}
// A desktop command failure as the shell delivers it: the promise rejects with this value.
export const reject = (value) => {
  throw new Rejection(value);
};

export function deferred() {
  let resolve, rejectFn;
  const promise = new Promise((a, b) => {
    resolve = a;
    rejectFn = b;
  });
  return { promise, resolve, reject: (v) => rejectFn(new Rejection(v)) };
}

export function rawEmail(n, over = {}) {
  return {
    id: `raw-${n}`,
    from: 'ann@gmail.com',
    to: ['bob@example.com'],
    cc: [],
    subject: `Subject ${n}`,
    date: '2026-03-04T10:00:00Z',
    body: `Body ${n}`,
    message_id: `<m${n}@x>`,
    ...over,
  };
}

export function scrubbedEmail(n, over = {}) {
  return {
    id: `s-${n}`,
    original_id: `raw-${n}`,
    from_scrubbed: `[EMAIL_${n}]`,
    to_scrubbed: ['[EMAIL]'],
    cc_scrubbed: ['[EMAIL_CC]'],
    subject_scrubbed: `Subject ${n}`,
    date: '2026-03-04T10:00:00Z',
    body_scrubbed: `Body ${n}`,
    pii_replacements: [],
    included: true,
    ...over,
  };
}

// Default desktop answers: no session, no e-mails; override per test.
function defaultHandlers(ctx) {
  return {
    get_app_config: () => ({
      backend_mode: ctx.mode ?? 'pod',
      api_url: ctx.apiUrl,
      runpod_endpoint_id: ctx.mode === 'serverless' ? 'endpoint1' : null,
      runpod_api_key: ctx.mode === 'serverless' ? ctx.apiKey : null,
      api_key: ctx.apiKey,
      org_name: null,
      org_subtitle: null,
    }),
    check_oauth_session: () => ({ signed_in: false, username: null }),
    sign_out_oauth: () => null,
    check_ner_model_status: () => ({ downloaded: true, model_path: '/m/ner' }),
    check_model_status: () => ({ downloaded: true, model_path: '/m/minilm' }),
    set_raw_emails: (a) => a.emails.length,
    update_settings: () => null,
    scrub_emails: () => [],
    deduplicate_emails: () => ({ original_count: 0, deduplicated_count: 0, removed_count: 0, groups: [] }),
    embed_emails: () => null,
    cluster_emails: () => [],
    classify_emails: () => [],
    get_deduped_emails: () => [],
    get_email_classifications: () => [],
    save_reviewed_emails: (a) => a.emails.length,
    get_scrubbed_emails: () => [],
    'dialog.save': () => '/home/user/knowledge.zip',
    'fs.write_file': () => null,
  };
}

let browserPromise = null;
export function browser() {
  browserPromise ??= chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return browserPromise;
}

export async function closeBrowser() {
  if (browserPromise) await (await browserPromise).close();
  browserPromise = null;
}

// One test's world: page server, fake backend, fake bridge and a fresh browser context.
// Options: storage (saved progress to seed, an object or raw text); bridge (handlers by command
// name over the defaults: a handler returns the reply, or calls reject(value) for a failure);
// apiUrl and mode ("serverless") for the configuration view; clock (install the page clock
// before the first navigation); init (one more init script).
export async function setup(t, options = {}) {
  const pageServer = await startPageServer();
  const backend = await startFakeBackend();
  const ctx = { apiUrl: options.apiUrl ?? backend.apiUrl, apiKey: randomUUID(), mode: options.mode };
  const handlers = { ...defaultHandlers(ctx), ...(options.bridge ?? {}) };
  const calls = [];
  const problems = [];

  // Reduced motion stops the spinners, which would otherwise paint frames all through a wait.
  const context = await (await browser()).newContext({ locale: 'en-US', timezoneId: 'UTC', reducedMotion: 'reduce' });
  context.setDefaultTimeout(PATIENCE_MS);

  // Nothing but loopback: the RunPod host is answered by the fake; anything else is a failure.
  await context.route(
    (url) => url.hostname !== '127.0.0.1',
    async (route) => {
      const url = new URL(route.request().url());
      if (url.origin === RUNPOD_BASE) {
        const response = await route.fetch({ url: backend.url + url.pathname + url.search });
        return route.fulfill({ response });
      }
      problems.push(`request to ${url.href}`);
      return route.abort();
    },
  );

  await context.exposeBinding('__fakeInvoke', async (_source, name, args, options) => {
    calls.push(options ? { name, args, options } : { name, args });
    // As the shell's bridge does: a caller that discards the value gets null on success.
    const discard = options?.discardValue === true;
    const handler = handlers[name];
    if (!handler) return { ok: false, error: `Unknown command: ${name}` };
    try {
      const value = await handler(args ?? {}, calls);
      return { ok: true, value: value === undefined || discard ? null : value };
    } catch (e) {
      if (e instanceof Rejection) return { ok: false, error: e.value };
      problems.push(`bridge handler ${name} threw: ${e}`);
      return { ok: false, error: String(e) };
    }
  });
  // Saved progress is seeded once per context (a marker key says it was done), so the page's own
  // writes survive reloads. Much faster than a storageState origin, which opens a page.
  if (options.storage !== undefined) {
    const value = typeof options.storage === 'string' ? options.storage : JSON.stringify(options.storage);
    await context.addInitScript(
      ([key, text]) => {
        if (localStorage.getItem('e2e-seeded') === null) {
          localStorage.setItem('e2e-seeded', '1');
          localStorage.setItem(key, text);
        }
      },
      [STORAGE_KEY, value],
    );
  }
  await context.exposeBinding('__cspViolation', (_s, text) => problems.push(`CSP violation: ${text}`));
  await context.addInitScript(() => {
    window.__PELLUCOR_IPC__ = {
      invoke: (name, args, options) =>
        window.__fakeInvoke(name, args, options ?? null).then((r) => (r.ok ? r.value : Promise.reject(r.error))),
    };
  });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => window.__cspViolation(`${e.violatedDirective} ${e.blockedURI}`));
  });
  if (options.init) await context.addInitScript(options.init);

  const page = await context.newPage();
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    // The fake's deliberate error statuses are logged by Chromium; they are expected replies.
    if (/^Failed to load resource: the server responded with a status of \d+/.test(m.text())) return;
    problems.push(`console error: ${m.text()}`);
  });
  if (options.clock) await page.clock.install({ time: new Date('2026-03-04T09:00:00Z') });

  const world = {
    page,
    context,
    backend,
    calls,
    handlers,
    apiKey: ctx.apiKey,
    origin: pageServer.origin,
    problems,
    names: () => calls.map((c) => c.name),
    callsOf: (name) => calls.filter((c) => c.name === name),
    goto: (p = '/') => page.goto(pageServer.origin + p),
    text: (s) => page.getByText(s, { exact: true }),
    async storage() {
      return JSON.parse(await page.evaluate((k) => localStorage.getItem(k), STORAGE_KEY));
    },
    async close() {
      await context.close();
      await backend.close();
      await pageServer.close();
    },
  };
  t.after(async () => {
    await world.close();
    assert.deepEqual(problems, [], 'page problems');
  });
  return world;
}

// Polls a condition; bounded, never an open wait.
export async function until(fn, what = 'condition') {
  const end = Date.now() + PATIENCE_MS;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export async function visible(locator) {
  await locator.first().waitFor({ state: 'visible', timeout: PATIENCE_MS });
  return locator;
}

// Waits until nothing matches the locator any more.
export async function gone(locator) {
  await locator.first().waitFor({ state: 'detached', timeout: PATIENCE_MS });
}

export async function pathOf(page) {
  return new URL(page.url()).pathname;
}

export async function waitPath(page, p) {
  await until(async () => (await pathOf(page)) === p, `path ${p}`);
}

export const PROFILE = { name: 'Ann Example', email: 'ann@corp.example', role: 'Engineer', industry: 'Tech' };

// [label, status] of every step of the shown step list.
export const stepStates = (page) =>
  page.locator('li.step').evaluateAll((items) => items.map((i) => [i.querySelector('.step-label').textContent, i.dataset.status]));
