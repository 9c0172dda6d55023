// Numbers from backend replies: a missing or non-numeric value shows "--" instead of breaking
// the screen.
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function fixed2(v: unknown): string {
  return isNumber(v) ? v.toFixed(2) : '--';
}

export function localNumber(v: unknown): string {
  return isNumber(v) ? v.toLocaleString() : '--';
}

export function numberOr(v: unknown, fallback: number): number {
  return isNumber(v) ? v : fallback;
}

const dateFormat = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric' });

// The local date of a date text, empty for none. One formatter serves every call (making one
// per call is slow at thousands of rows); an unparsable text shows the browser's invalid-date
// text.
export function localDate(text: unknown): string {
  if (typeof text !== 'string' || text === '') return '';
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? String(d) : dateFormat.format(d);
}
