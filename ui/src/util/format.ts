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

export function localDate(text: unknown): string {
  return typeof text === 'string' && text !== '' ? new Date(text).toLocaleDateString() : '';
}
