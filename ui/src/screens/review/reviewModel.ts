import type { EmailClassification, ScrubbedEmail } from '../../desktop/types';
import { eachInSlices } from '../../util/slices';

export interface ReviewRow extends ScrubbedEmail {
  classification: 'work' | 'personal';
  classificationConfidence: number;
}

export type ReviewTab = 'all' | 'work' | 'personal';

export const PAGE_SIZE = 20;

// Row i takes classification i. When the two lists differ in length they come from different
// runs, so nothing is preselected: the pairing cannot be trusted to pick work mail.
export function pairRows(emails: ScrubbedEmail[], classifications: EmailClassification[]): ReviewRow[] {
  const trusted = emails.length === classifications.length;
  return emails.map((email, i) => pairRow(email, classifications[i], trusted));
}

// The same rows, made a slice at a time (util/slices); `done` gets them all at once. Returns a
// function that stops the pairing.
export function pairRowsInSlices(
  emails: ScrubbedEmail[],
  classifications: EmailClassification[],
  done: (rows: ReviewRow[]) => void,
): () => void {
  const trusted = emails.length === classifications.length;
  const rows: ReviewRow[] = new Array(emails.length);
  return eachInSlices(
    emails.length,
    (i) => {
      rows[i] = pairRow(emails[i], classifications[i], trusted);
    },
    () => done(rows),
  );
}

function pairRow(email: ScrubbedEmail, c: EmailClassification | undefined, trusted: boolean): ReviewRow {
  const classification = c && c.label === 'work' ? 'work' : 'personal';
  return {
    ...email,
    classification,
    included: trusted && classification === 'work',
    classificationConfidence: typeof c?.confidence === 'number' ? c.confidence : 0,
  };
}

// Lower-cased search text per row, reused while the row's texts are the same strings: a
// selection change makes new row objects but keeps their texts, an edit changes one row.
export class SearchIndex {
  private entries = new Map<string, { subject: string; from: string; body: string; text: string }>();

  text(row: ReviewRow): string {
    const e = this.entries.get(row.id);
    if (e && e.subject === row.subject_scrubbed && e.from === row.from_scrubbed && e.body === row.body_scrubbed) {
      return e.text;
    }
    // NUL never comes from typing, so a match cannot span two fields.
    const text = `${row.subject_scrubbed}\u0000${row.from_scrubbed}\u0000${row.body_scrubbed}`.toLowerCase();
    this.entries.set(row.id, { subject: row.subject_scrubbed, from: row.from_scrubbed, body: row.body_scrubbed, text });
    return text;
  }

  // Indexes the rows in slices between frames and input (util/slices), so the first keystroke
  // of a search does not pay for lower-casing every body. Returns a function that stops it.
  warm(rows: ReviewRow[]): () => void {
    return eachInSlices(rows.length, (i) => this.text(rows[i]), () => {});
  }
}

export function visibleRows(rows: ReviewRow[], tab: ReviewTab, search: string, index = new SearchIndex()): ReviewRow[] {
  const byTab = tab === 'all' ? rows : rows.filter((r) => r.classification === tab);
  if (search.trim() === '') return byTab;
  const needle = search.toLowerCase();
  return byTab.filter((r) => index.text(r).includes(needle));
}

// Typing forward only narrows the list: when the same rows and tab are searched for a text
// that extends the previous one, only the previous matches need looking at.
export class VisibleRows {
  private last: { rows: ReviewRow[]; tab: ReviewTab; needle: string; kept: ReviewRow[] } | null = null;

  constructor(private index = new SearchIndex()) {}

  get(rows: ReviewRow[], tab: ReviewTab, search: string): ReviewRow[] {
    const needle = search.trim() === '' ? '' : search.toLowerCase();
    const last = this.last;
    let kept: ReviewRow[];
    if (last && needle !== '' && last.needle !== '' && last.rows === rows && last.tab === tab && needle.startsWith(last.needle)) {
      kept = last.kept.filter((r) => this.index.text(r).includes(needle));
    } else {
      kept = visibleRows(rows, tab, search, this.index);
    }
    this.last = { rows, tab, needle, kept };
    return kept;
  }
}

export function pageCount(kept: number): number {
  return Math.max(1, Math.ceil(kept / PAGE_SIZE));
}

export function pageRows<T>(kept: T[], page: number): T[] {
  return kept.slice(page * PAGE_SIZE, page * PAGE_SIZE + PAGE_SIZE);
}

export function counters(rows: ReviewRow[]): { included: number; excluded: number; total: number } {
  let included = 0;
  for (const r of rows) if (r.included) included++;
  return { included, excluded: rows.length - included, total: rows.length };
}

// What goes back to the desktop: the included rows in list order, edits kept, page-only
// fields dropped.
export function submittedEmails(rows: ReviewRow[]): ScrubbedEmail[] {
  return rows
    .filter((r) => r.included)
    .map(({ classification: _c, classificationConfidence: _cc, ...email }) => ({ ...email, included: true }));
}
