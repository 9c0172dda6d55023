import type { EmailClassification, ScrubbedEmail } from '../../desktop/types';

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
  return emails.map((email, i) => {
    const c = classifications[i];
    const classification = c && c.label === 'work' ? 'work' : 'personal';
    return {
      ...email,
      classification,
      included: trusted && classification === 'work',
      classificationConfidence: typeof c?.confidence === 'number' ? c.confidence : 0,
    };
  });
}

// Lower-cased search texts, computed once per row object (an edit makes a new object).
const haystacks = new WeakMap<ReviewRow, string[]>();

function haystack(row: ReviewRow): string[] {
  let h = haystacks.get(row);
  if (!h) {
    h = [row.subject_scrubbed.toLowerCase(), row.from_scrubbed.toLowerCase(), row.body_scrubbed.toLowerCase()];
    haystacks.set(row, h);
  }
  return h;
}

export function visibleRows(rows: ReviewRow[], tab: ReviewTab, search: string): ReviewRow[] {
  const byTab = tab === 'all' ? rows : rows.filter((r) => r.classification === tab);
  if (search.trim() === '') return byTab;
  const needle = search.toLowerCase();
  return byTab.filter((r) => haystack(r).some((text) => text.includes(needle)));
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

export function formatDate(date: string): string {
  return date === '' ? '' : new Date(date).toLocaleDateString();
}
