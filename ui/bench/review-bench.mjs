// Benchmark (not a test): time to interactive of the built page, and the review screen with
// 10,000 e-mails in Debian's Chromium: load and first render, search, page turns, tabs, selection
// and editing. Interaction figures come from the browser's Event Timing entries (input to next
// paint, for events that belong to a user interaction); the goal is that none exceeds 100 ms.
// "handler + render" is the part spent in the page's own code; the rest of an interaction's
// time is waiting for the main thread and the frame, which a busy machine stretches.
//   node bench/review-bench.mjs [count]      (after the production build)
import { closeBrowser, setup } from '../tests/e2e/harness.mjs';

const COUNT = Number(process.argv[2] ?? 10000);
const WORDS = 'project budget meeting invoice schedule review design release customer contract deadline team report update quarter plan'.split(' ');

function body(i) {
  const words = [];
  for (let k = 0; k < 120 + (i % 80); k++) words.push(WORDS[(i * 7 + k * 13) % WORDS.length]);
  words.splice(5, 0, '[PERSON]');
  words.splice(40, 0, '[EMAIL]');
  words.splice(80, 0, '[PHONE]');
  return words.join(' ');
}

const emails = Array.from({ length: COUNT }, (_, i) => ({
  id: `s-${i}`,
  original_id: `raw-${i}`,
  from_scrubbed: `[EMAIL_${i % 50}]`,
  to_scrubbed: ['[EMAIL]'],
  cc_scrubbed: [],
  subject_scrubbed: `Subject ${i} ${WORDS[i % WORDS.length]}`,
  date: new Date(Date.UTC(2025, 0, 1) + i * 3600e3).toISOString(),
  body_scrubbed: body(i),
  pii_replacements: [
    { original: 'Ann Example', replacement: '[PERSON]', category: 'NER_PERSON', start: 0, end: 11 },
    { original: 'ann@corp.example', replacement: '[EMAIL]', category: 'EMAIL', start: 20, end: 36 },
    { original: '+44 20 7946 0991', replacement: '[PHONE]', category: 'PHONE', start: 50, end: 66 },
  ],
  included: true,
}));
const classifications = emails.map((_, i) => ({ label: i % 3 === 0 ? 'personal' : 'work', confidence: 0.8, work_score: 0.8, personal_score: 0.2 }));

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
{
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
{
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

for (const hook of fakeT.hooks) await hook();
await closeBrowser();
const slow = results.filter(([n, v]) => n.includes('slowest') && parseInt(v, 10) > 100);
console.log(slow.length ? `over 100 ms: ${slow.map(([n]) => n).join('; ')}` : 'no interaction over 100 ms');
