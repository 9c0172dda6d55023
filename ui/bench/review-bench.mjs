// Benchmark (not a test): time to interactive of the built page, and the review screen with
// 10,000 e-mails in Debian's Chromium: load and first render, search, page turns, tabs, selection
// and editing. Interaction figures come from the browser's Event Timing entries (input to next
// paint, for events that belong to a user interaction); the goal is that none exceeds 100 ms.
// "handler + render" is the part spent in the page's own code; the rest of an interaction's
// time is waiting for the main thread and the frame, which a busy machine stretches.
// Last, the path from a click on Build to the first review page with a bridge inside the page
// that costs the page what the shell's bridge does (see pageBridge): the largest gap between
// animation frames by phase, and clicks on the header all the while. BENCH_PROFILE=file.cpuprofile
// also writes the page's CPU profile of that path and prints where its time went.
//   node bench/review-bench.mjs [count]      (after the production build)
//   node bench/review-bench.mjs 10000 --build-to-review     (only the path from Build to the review)
import { readFileSync, writeFileSync } from 'node:fs';
import { closeBrowser, setup } from '../tests/e2e/harness.mjs';

const COUNT = Number(process.argv[2] ?? 10000);
const ONLY_BUILD_TO_REVIEW = process.argv[3] === '--build-to-review';
// The generated mail: the raw list, the scrubbed list the review reads and its labels. Self-contained,
// so that the bridge imitation below makes the same mail inside the page from its source.
function makeMail(count) {
  const WORDS = 'project budget meeting invoice schedule review design release customer contract deadline team report update quarter plan'.split(' ');
  const body = (i) => {
    const words = [];
    for (let k = 0; k < 120 + (i % 80); k++) words.push(WORDS[(i * 7 + k * 13) % WORDS.length]);
    words.splice(5, 0, '[PERSON]');
    words.splice(40, 0, '[EMAIL]');
    words.splice(80, 0, '[PHONE]');
    return words.join(' ');
  };
  const date = (i) => new Date(Date.UTC(2025, 0, 1) + i * 3600e3).toISOString();
  const raw = Array.from({ length: count }, (_, i) => ({
    id: `raw-${i}`,
    from: 'ann@gmail.com',
    to: ['bob@example.com'],
    cc: [],
    subject: `Subject ${i} ${WORDS[i % WORDS.length]}`,
    date: date(i),
    body: body(i).replace('[PERSON]', 'Ann Example').replace('[EMAIL]', 'ann@corp.example').replace('[PHONE]', '+44 20 7946 0991'),
    message_id: `<m${i}@x>`,
  }));
  const deduped = Array.from({ length: count }, (_, i) => ({
    id: `s-${i}`,
    original_id: `raw-${i}`,
    from_scrubbed: `[EMAIL_${i % 50}]`,
    to_scrubbed: ['[EMAIL]'],
    cc_scrubbed: [],
    subject_scrubbed: `Subject ${i} ${WORDS[i % WORDS.length]}`,
    date: date(i),
    body_scrubbed: body(i),
    pii_replacements: [
      { original: 'Ann Example', replacement: '[PERSON]', category: 'NER_PERSON', start: 0, end: 11 },
      { original: 'ann@corp.example', replacement: '[EMAIL]', category: 'EMAIL', start: 20, end: 36 },
      { original: '+44 20 7946 0991', replacement: '[PHONE]', category: 'PHONE', start: 50, end: 66 },
    ],
    included: true,
  }));
  const labels = deduped.map((_, i) => ({ label: i % 3 === 0 ? 'personal' : 'work', confidence: 0.8, work_score: 0.8, personal_score: 0.2 }));
  return { raw, deduped, labels };
}

const { deduped: emails, labels: classifications } = makeMail(COUNT);

const fakeT = { hooks: [], after(fn) { this.hooks.push(fn); } };
const results = [];
const report = (name, value) => {
  results.push([name, value]);
  console.log(`${name.padEnd(44)} ${value}`);
};

async function observe(page) {
  await page.evaluate(() => {
    window.__events = [];
    window.__long = [];
    new PerformanceObserver((l) => window.__events.push(...l.getEntries().filter((e) => e.interactionId > 0).map((e) => ({ name: e.name, duration: e.duration, processing: e.processingEnd - e.processingStart, delay: e.processingStart - e.startTime })))).observe({ type: 'event', durationThreshold: 16, buffered: true });
    new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => e.duration))).observe({ type: 'longtask', buffered: true });
  });
}

async function worst(page, label) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await new Promise((r) => setTimeout(r, 300));
  const events = await page.evaluate(() => window.__events.splice(0));
  const max = events.reduce((m, e) => Math.max(m, e.duration), 0);
  if (process.env.BENCH_VERBOSE) console.log(events.map((e) => `${e.name}:${Math.round(e.duration)}`).join(' '));
  const work = events.reduce((m, e) => Math.max(m, e.processing), 0);
  const slowest = events.find((e) => e.duration === max);
  const parts = slowest ? ` (input delay ${Math.round(slowest.delay)}, page code ${Math.round(slowest.processing)}, to paint ${Math.round(max - slowest.delay - slowest.processing)})` : '';
  report(`${label}: slowest interaction (ms)`, events.length ? `${Math.round(max)}${parts}` : '<16');
  report(`${label}: longest handler + render (ms)`, Math.round(work));
  return max;
}

// Time to interactive of the first screen.
if (!ONLY_BUILD_TO_REVIEW) {
  const w = await setup(fakeT);
  await w.goto('/');
  await w.page.getByRole('button', { name: 'Update' }).waitFor();
  const t = await w.page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    return { ready: performance.now(), dcl: nav.domContentLoadedEventEnd, load: nav.loadEventEnd };
  });
  report('first screen interactive (ms since navigation)', Math.round(t.ready));
  report('DOMContentLoaded (ms)', Math.round(t.dcl));
  await w.page.getByLabel('Name').fill('Ann');
}

// The review with COUNT e-mails.
if (!ONLY_BUILD_TO_REVIEW) {
  const w = await setup(fakeT, {
    storage: {
      profile: { name: 'Ann', email: 'a@x' },
      connectedAccounts: [{ provider: 'gmail', email: 'a@gmail.com', status: 'connected', emailCount: COUNT }],
      buildComplete: true,
    },
    bridge: { get_deduped_emails: () => emails, get_email_classifications: () => classifications },
  });
  const page = w.page;
  await w.goto('/');
  await page.getByRole('button', { name: 'Update' }).waitFor();
  await observe(page);
  const start = await page.evaluate(() => performance.now());
  await page.getByRole('link', { name: /Review/ }).click();
  await page.getByText(`${COUNT} total emails`).waitFor({ timeout: 60000 });
  const shown = await page.evaluate(() => performance.now());
  report(`review of ${COUNT}: click to rows shown (ms, bridge transfer included)`, Math.round(shown - start));
  const longTasks = await page.evaluate(() => window.__long.splice(0));
  report(`review of ${COUNT}: longest main-thread task (ms)`, Math.round(Math.max(0, ...longTasks)));
  await page.evaluate(() => window.__events.splice(0));
  // A person reads before typing; by then the search index has been built in the background.
  await page.waitForTimeout(2000);

  const search = page.getByLabel('Search emails');
  await search.click();
  await page.keyboard.type('invoice sched', { delay: 30 });
  await worst(page, 'search, typing 13 characters');
  await search.fill('');
  await worst(page, 'search cleared');

  for (let i = 0; i < 5; i++) await page.getByRole('button', { name: 'Next' }).click();
  await worst(page, 'five page turns');

  await page.getByRole('button', { name: 'Personal', exact: true }).click();
  await page.getByRole('button', { name: 'Work', exact: true }).click();
  await page.getByRole('button', { name: 'All', exact: true }).click();
  await worst(page, 'tab switches');

  await page.getByRole('checkbox').first().click();
  await page.getByRole('button', { name: 'Select All', exact: true }).click();
  await page.getByRole('button', { name: 'Select All Work' }).click();
  await worst(page, 'row checkbox and bulk selection');

  await page.locator('.review-head').first().click();
  await page.getByLabel('Body (editable)').click();
  await page.keyboard.type(' edited', { delay: 30 });
  await worst(page, 'expand a row and edit its body');
}

// A bridge inside the page that costs the page what the shell's bridge does: texts over 256 K
// units go a piece per task, answers over 1 MiB come a piece per task. By itself it makes the
// argument text with one JSON.stringify and parses an answer once whole, as the shell's bridge
// once did; BENCH_BRIDGE_SLICES=stringify,parse makes it what the shell's bridge does now:
// "stringify" makes a long list's argument text 250 records per task (the same text), "parse"
// parses a list's answer 250 records per task. The desktop's commands take a short while each;
// the mail is makeMail's.
const BRIDGE_SLICES = (process.env.BENCH_BRIDGE_SLICES ?? '').split(',').filter(Boolean);

function pageBridge(count, slices, makeMail) {
  const { raw, deduped, labels } = makeMail(count);
  // Answer texts made once, as the program holds them.
  const envelope = (value) => JSON.stringify({ ok: true, value });
  const answers = { fetch_oauth_emails: envelope(raw), get_deduped_emails: envelope(deduped), get_email_classifications: envelope(labels) };
  const config = envelope({ backend_mode: 'pod', api_url: 'http://127.0.0.1:9/api/v1', api_key: null, runpod_endpoint_id: null, runpod_api_key: null, org_name: null, org_subtitle: null });
  const work = { scrub_emails: 400, embed_emails: 300, deduplicate_emails: 100, cluster_emails: 100, classify_emails: 50 };
  const task = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));
  const SLICE = 250;
  const stringifyInSlices = async (args) => {
    const members = [];
    for (const [key, value] of Object.entries(args)) {
      if (!Array.isArray(value) || value.length <= SLICE) {
        if (value !== undefined) members.push(`${JSON.stringify(key)}:${JSON.stringify(value)}`);
        continue;
      }
      const pieces = [];
      for (let i = 0; i < value.length; i += SLICE) {
        pieces.push(value.slice(i, i + SLICE).map((v) => JSON.stringify(v)).join(','));
        await task();
      }
      members.push(`${JSON.stringify(key)}:[${pieces.join(',')}]`);
    }
    return `{${members.join(',')}}`;
  };
  const listPieces = { fetch_oauth_emails: raw, get_deduped_emails: deduped, get_email_classifications: labels };
  for (const [name, list] of Object.entries(listPieces)) {
    listPieces[name] = [];
    for (let i = 0; i < list.length; i += SLICE) listPieces[name].push(JSON.stringify(list.slice(i, i + SLICE)));
  }
  window.__PELLUCOR_IPC__ = {
    async invoke(name, args, options) {
      args = args === undefined ? {} : args;
      const text = slices.includes('stringify') ? await stringifyInSlices(args) : JSON.stringify(args);
      for (let at = 256 * 1024; at < text.length; at += 256 * 1024) await task();
      await task(work[name] ?? 1);
      let answer;
      if (name === 'get_app_config') answer = config;
      else if (name === 'check_oauth_session') answer = envelope({ signed_in: args.provider === 'gmail', username: 'ann@gmail.com' });
      else if (name === 'set_raw_emails') answer = envelope(args.emails.length);
      else if (options && options.discardValue) answer = envelope(null);
      else if (name === 'check_model_status' || name === 'check_ner_model_status') answer = envelope({ downloaded: true, model_path: '/m' });
      else answer = answers[name] ?? envelope(null);
      if (slices.includes('parse') && listPieces[name]) {
        const value = [];
        for (const piece of listPieces[name]) {
          await task();
          value.push(...JSON.parse(piece));
        }
        return value;
      }
      let whole = '';
      for (let at = 0; at < answer.length; at += 1024 * 1024) {
        if (at > 0) await task();
        whole += answer.slice(at, at + 1024 * 1024);
      }
      const reply = JSON.parse(whole);
      if (reply.ok) return reply.value;
      throw reply.error;
    },
  };
}

// Records every animation frame with what the page showed, the clicks' latencies to the next
// frame and when the rows were first in a frame, with the recorders the real window's bench uses.
const recorders = readFileSync(new URL('../../bench/page_recorders.js', import.meta.url), 'utf8');
const recordFrames = `${recorders}\nwindow.__recordClicks(); window.__recordRows(); window.__recordFrames();`;

// Where the page's time went in a CPU profile: self time by function, the largest first.
function profileSummary(profile) {
  const self = new Map();
  const dt = profile.timeDeltas;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  for (let i = 0; i < profile.samples.length; i++) {
    const f = byId.get(profile.samples[i]).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i + 1] ?? 0) / 1000);
  }
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, 15);
}

{
  const w = await setup(fakeT, {
    storage: { profile: { name: 'Ann', email: 'ann@gmail.com', role: 'Engineer' } },
    init: { content: `(${pageBridge})(${COUNT}, ${JSON.stringify(BRIDGE_SLICES)}, ${makeMail});` },
  });
  const page = w.page;
  await w.goto('/connect');
  const build = page.getByRole('button', { name: `Build Pellucor (${COUNT} emails)` });
  await build.waitFor({ timeout: 120000 });
  await page.waitForTimeout(1000);
  await page.evaluate(recordFrames);
  const header = await page.locator('header.header').boundingBox();
  const points = [0.3, 0.7].map((at) => ({ x: header.x + header.width * at, y: header.y + header.height / 2 }));
  const cdp = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 250 });
    await cdp.send('Profiler.start');
  }
  const buildClick = Date.now();
  await build.click();
  // Clicks on the header about every 150 ms until 2 s after the rows were painted; bounded.
  const sent = [];
  let tailEnd = null;
  for (let i = 0; i < 2000; i++) {
    await page.waitForTimeout(130 + ((i * 37) % 41));
    sent.push(Date.now());
    await page.mouse.click(points[i % 2].x, points[i % 2].y);
    if (tailEnd === null && (await page.evaluate(() => window.__rows)) !== null) tailEnd = Date.now() + 2000;
    if (tailEnd !== null && Date.now() >= tailEnd) break;
  }
  await page.evaluate(() => (window.__framesStop = true));
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    writeFileSync(process.env.BENCH_PROFILE, JSON.stringify(profile));
    console.log(`CPU profile written to ${process.env.BENCH_PROFILE}; self time (ms) by function:`);
    for (const [name, ms] of profileSummary(profile)) console.log(`  ${ms.toFixed(0).padStart(6)}  ${name}`);
  }
  const { frames, clicks } = await page.evaluate(() => ({ frames: window.__frames, clicks: window.__clicks }));
  // The path ends with the first frame that holds the review's rows; their painting shows in the
  // frames after it, so the 2 s after it are the path's too.
  const rowsFrame = frames.find(([, phase]) => phase === 'review: rows shown');
  const rowsAt = rowsFrame ? rowsFrame[0] : Infinity;
  report(`build to review of ${COUNT}: Build click to the frame with the rows (ms)`, rowsFrame ? Math.round(rowsAt - buildClick) : 'never');
  let reviewStart = rowsAt;
  const gaps = [];
  const afterRows = [];
  for (let i = 1; i < frames.length; i++) {
    const [before, from] = frames[i - 1];
    const [after, to] = frames[i];
    if (from.startsWith('build: ')) reviewStart = after;
    if (after <= buildClick) continue;
    const gap = { at: before - buildClick, ms: after - before, from, to };
    if (after <= rowsAt) gaps.push(gap);
    else if (before < rowsAt + 2000) afterRows.push(gap);
  }
  const largest = (list, keep = () => true) => list.filter(keep).reduce((m, g) => (m && m.ms >= g.ms ? m : g), null);
  const show = (g) => (g ? `${Math.round(g.ms)} (${g.from} -> ${g.to})` : 'none');
  const loadingMail = 'build: Loading emails into pipeline';
  const inLoadingMail = (g) => g.from === loadingMail || g.to === loadingMail;
  const onBuildScreen = (g) => g.from.startsWith('build: ') || g.to.startsWith('build: ');
  report(`build to review: largest frame gap to the rows (ms)`, show(largest(gaps)));
  report(`build to review: the same without set_raw_emails' step`, show(largest(gaps, (g) => !inLoadingMail(g))));
  report(`build to review: during set_raw_emails' step`, show(largest(gaps, inLoadingMail)));
  report(`build to review: loading the review`, show(largest(gaps, (g) => !onBuildScreen(g))));
  report(`build to review: 2 s after the rows`, show(largest(afterRows)));
  const over50 = [...gaps, ...afterRows].filter((g) => g.ms > 50);
  console.log(`  every gap over 50 ms: ${over50.map((g) => `${Math.round(g.ms)} at +${Math.round(g.at)} (${g.to})`).join('; ')}`);
  const latencies = { building: [], opening: [] };
  for (let i = 0; i < Math.min(sent.length, clicks.length - 1); i++) {
    // The first click the page saw was the one on Build.
    latencies[sent[i] < reviewStart ? 'building' : 'opening'].push(clicks[i + 1].painted - sent[i]);
  }
  for (const [part, list] of Object.entries(latencies)) {
    const sorted = [...list].sort((a, b) => a - b);
    report(`build to review: clicks ${part === 'building' ? 'on the build screen' : 'opening the review and 2 s after'} (ms)`, sorted.length ? `max ${Math.round(sorted.at(-1))}, median ${Math.round(sorted[sorted.length >> 1])} of ${sorted.length}` : 'none');
  }
}

for (const hook of fakeT.hooks) await hook();
await closeBrowser();
const slow = results.filter(([n, v]) => n.includes('slowest') && parseInt(v, 10) > 100);
console.log(slow.length ? `over 100 ms: ${slow.map(([n]) => n).join('; ')}` : 'no interaction over 100 ms');
