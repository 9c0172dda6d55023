// @vitest-environment jsdom
import { render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PiiReplacement, ScrubbedEmail } from '../../src/desktop/types';
import { highlightPieces, PiiHighlightedBody } from '../../src/screens/review/PiiHighlightedBody';
import {
  counters,
  pageCount,
  pageRows,
  pairRows,
  pairRowsInSlices,
  SearchIndex,
  submittedEmails,
  visibleRows,
  VisibleRows,
} from '../../src/screens/review/reviewModel';
import { eachInSlices, SLICE_MS } from '../../src/util/slices';

const email = (id: string, over: Partial<ScrubbedEmail> = {}): ScrubbedEmail => ({
  id,
  original_id: `raw-${id}`,
  from_scrubbed: `${id}@x`,
  to_scrubbed: [],
  cc_scrubbed: [],
  subject_scrubbed: `subject ${id}`,
  date: '',
  body_scrubbed: '',
  pii_replacements: [],
  included: false,
  ...over,
});

const cls = (label: string, confidence: number | null = 0.9) => ({
  label,
  confidence,
  work_score: null,
  personal_score: null,
});

const rep = (replacement: string, original: string, category: string): PiiReplacement => ({
  original,
  replacement,
  category,
  start: 0,
  end: 0,
});

describe('pairing e-mails with classifications', () => {
  it('preselects work mail when the lists pair', () => {
    const rows = pairRows([email('a'), email('b')], [cls('work'), cls('personal', null)]);
    expect(rows.map((r) => [r.classification, r.included, r.classificationConfidence])).toEqual([
      ['work', true, 0.9],
      ['personal', false, 0],
    ]);
  });

  it('preselects nothing when the lengths differ; missing ones are personal', () => {
    const rows = pairRows([email('a'), email('b'), email('c')], [cls('work'), cls('work')]);
    expect(rows.map((r) => [r.classification, r.included])).toEqual([
      ['work', false],
      ['work', false],
      ['personal', false],
    ]);
    expect(counters(rows)).toEqual({ included: 0, excluded: 3, total: 3 });
  });
});

describe('visible list', () => {
  const rows = pairRows(
    [
      email('a', { body_scrubbed: 'Please pay the invoice today' }),
      email('b', { subject_scrubbed: 'Word', from_scrubbed: 'boss@x' }),
      email('c', { body_scrubbed: 'a word here' }),
    ],
    [cls('work'), cls('personal'), cls('work')],
  );

  it.each([
    ['all', 'INVOICE', ['a']],
    ['all', '   ', ['a', 'b', 'c']],
    ['all', 'word ', ['c']],
    ['all', 'BOSS', ['b']],
    ['work', 'word', ['c']],
    ['personal', '', ['b']],
  ] as const)('tab %s, search %j', (tab, search, ids) => {
    expect(visibleRows(rows, tab, search).map((r) => r.id)).toEqual(ids);
  });

  it('an edited row is searched by its new text', () => {
    const edited = rows.map((r) => (r.id === 'a' ? { ...r, body_scrubbed: 'receipt' } : r));
    expect(visibleRows(edited, 'all', 'invoice')).toEqual([]);
  });

  it('41 rows make 3 pages, the last with one row', () => {
    const many = Array.from({ length: 41 }, (_, i) => i);
    expect(pageCount(41)).toBe(3);
    expect(pageCount(0)).toBe(1);
    expect(pageRows(many, 2)).toEqual([40]);
    expect(pageRows(many, 0)).toHaveLength(20);
  });
});

describe('submitted e-mails', () => {
  it('are the included rows in order, with edits, without page-only fields', () => {
    const rows = pairRows([email('a'), email('b'), email('c')], [cls('work'), cls('personal'), cls('work')]);
    rows[2] = { ...rows[2], subject_scrubbed: 'edited' };
    const sent = submittedEmails(rows);
    expect(sent.map((e) => e.id)).toEqual(['a', 'c']);
    expect(sent[1]).toEqual(email('c', { subject_scrubbed: 'edited', included: true }));
    expect(Object.keys(sent[0])).not.toContain('classification');
  });
});

describe('PiiHighlightedBody', () => {
  const replacements = [rep('[PERSON]', 'Ann', 'NER_PERSON'), rep('[PERSON]', 'Bob', 'NER_PERSON'), rep('', 'x', 'EMAIL'), rep('[ORG]', 'Acme', 'NER_ORG')];

  it('highlights every occurrence with its first record', () => {
    const pieces = highlightPieces('[PERSON] met [PERSON] at [ORG].', replacements);
    expect(pieces.map((p) => [p.text, p.replacement?.original])).toEqual([
      ['[PERSON]', 'Ann'],
      [' met ', undefined],
      ['[PERSON]', 'Ann'],
      [' at ', undefined],
      ['[ORG]', 'Acme'],
      ['.', undefined],
    ]);
  });

  it('treats replacement texts literally and prefers the earlier one at a position', () => {
    const pieces = highlightPieces('a.b (c) a.bc', [rep('a.b', 'o1', 'X'), rep('a.bc', 'o2', 'Y'), rep('(c)', 'o3', 'Z')]);
    expect(pieces.map((p) => [p.text, p.replacement?.original])).toEqual([
      ['a.b', 'o1'],
      [' ', undefined],
      ['(c)', 'o3'],
      [' ', undefined],
      ['a.b', 'o1'],
      ['c', undefined],
    ]);
  });

  it('renders tooltips and shows markup in the body as text', () => {
    const { container } = render(
      <PiiHighlightedBody body={'<img src=x onerror="alert(1)"> [PERSON] <b>bold</b>'} replacements={replacements} />,
    );
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('b')).toBeNull();
    expect(container.textContent).toBe('<img src=x onerror="alert(1)"> [PERSON] <b>bold</b>');
    const span = container.querySelector('span.pii-highlight')!;
    expect(span.getAttribute('title')).toBe('Category: NER_PERSON | Original: Ann');
  });

  it('without usable replacements the body is plain text', () => {
    const { container } = render(<PiiHighlightedBody body="[PERSON] hi" replacements={[rep('', 'x', 'EMAIL')]} />);
    expect(container.querySelector('span')).toBeNull();
    expect(container.textContent).toBe('[PERSON] hi');
  });
});

describe('narrowing search', () => {
  it('gives the same rows as a full search while typing forward, back and after edits', () => {
    const rows = pairRows(
      ['alpha beta', 'alphabet', 'beta gamma', 'ALPHA'].map((body, i) => email(String(i), { body_scrubbed: body })),
      [cls('work'), cls('work'), cls('personal'), cls('work')],
    );
    const visible = new VisibleRows();
    const ids = (list: { id: string }[]) => list.map((r) => r.id);
    for (const search of ['a', 'al', 'alpha', 'alpha ', 'alph', 'be', 'beta g', '']) {
      expect(ids(visible.get(rows, 'all', search)), search).toEqual(ids(visibleRows(rows, 'all', search)));
    }
    expect(ids(visible.get(rows, 'work', 'alpha'))).toEqual(['0', '1', '3']);
    expect(ids(visible.get(rows, 'all', 'alpha'))).toEqual(['0', '1', '3']);
    const edited = rows.map((r) => (r.id === '2' ? { ...r, body_scrubbed: 'alpha again' } : r));
    expect(ids(visible.get(edited, 'all', 'alpha '))).toEqual(['0', '2']);
  });
});

describe('work in slices', () => {
  // Under fake timers the clock stands still unless a case moves it: a slice then ends after
  // `most` items.
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // Runs the pending slices one task at a time (bounded); the number of tasks run.
  const runSlices = (onTask: () => void = () => {}) => {
    let tasks = 0;
    for (; tasks < 1000 && vi.getTimerCount() > 0; tasks++) {
      onTask();
      vi.advanceTimersToNextTimer();
    }
    return tasks;
  };

  it.each([
    // items, at most a slice, time one item takes (ms), items in each slice
    [0, 3, 0, []],
    [1, 3, 0, [1]],
    [3, 3, 0, [3]],
    [7, 3, 0, [3, 3, 1]],
    [5, 10, SLICE_MS / 3, [3, 2]],
    [3, 10, SLICE_MS, [1, 1, 1]],
  ])('%i items, at most %i a slice, %i ms each', (count, most, cost, sizes) => {
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    const visited: number[] = [];
    const perSlice: number[] = [];
    let done = 0;
    eachInSlices(
      count,
      (i) => {
        visited.push(i);
        perSlice[perSlice.length - 1]++;
        now += cost;
      },
      () => done++,
      most,
    );
    expect(visited).toEqual([]);
    const tasks = runSlices(() => perSlice.push(0));
    expect(visited).toEqual([...Array(count).keys()]);
    expect(perSlice.filter((n) => n > 0)).toEqual(sizes);
    expect(tasks).toBe(Math.max(1, sizes.length));
    expect(done).toBe(1);
  });

  it('stops between slices: nothing more is visited and nothing is left waiting', () => {
    const visited: number[] = [];
    let done = 0;
    const stop = eachInSlices(7, (i) => visited.push(i), () => done++, 3);
    vi.advanceTimersToNextTimer();
    stop();
    expect(vi.getTimerCount()).toBe(0);
    expect(runSlices()).toBe(0);
    expect([visited, done]).toEqual([[0, 1, 2], 0]);
  });

  const many = (n: number) =>
    Array.from({ length: n }, (_, i) => email(String(i), { body_scrubbed: i % 7 === 0 ? `Invoice ${i}` : `note ${i}` }));
  const labels = (n: number) => Array.from({ length: n }, (_, i) => cls(i % 3 === 0 ? 'personal' : 'work', i % 5 === 0 ? null : 0.7));

  it.each([
    ['paired lists', 2500, 2500],
    ['one classification fewer: nothing preselected', 2500, 2499],
    ['no mail', 0, 0],
  ])('pairing %s in slices gives the rows of pairing at once', (_label, mails, classified) => {
    const emails = many(mails);
    const classifications = labels(classified);
    let rows: ReturnType<typeof pairRows> | null = null;
    pairRowsInSlices(emails, classifications, (paired) => (rows = paired));
    expect(rows).toBeNull();
    runSlices();
    expect(rows).toEqual(pairRows(emails, classifications));
  });

  it('a warmed index finds what a cold one finds', () => {
    const rows = pairRows(many(2500), labels(2500));
    const warmed = new SearchIndex();
    warmed.warm(rows);
    expect(runSlices()).toBeGreaterThan(1);
    for (const search of ['invoice', 'NOTE 24', 'invoice 2499']) {
      expect(visibleRows(rows, 'all', search, warmed)).toEqual(visibleRows(rows, 'all', search));
    }
  });
});
