// Which backend addresses the page will send mail and keys to: https anywhere, plain http only
// to this machine. No credentials, query or fragment in the address.

export const INVALID_BACKEND_URL = 'Invalid backend URL';

function isLoopbackHost(hostname: string): boolean {
  if (hostname === 'localhost' || hostname === '[::1]') return true;
  const parts = hostname.split('.');
  return (
    parts.length === 4 &&
    parts[0] === '127' &&
    parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255)
  );
}

// Returns the base with trailing "/" removed, or null when the page must not use it. The
// rejection text never echoes the address, which may hold credentials.
export function checkedBase(raw: string): string | null {
  if (typeof raw !== 'string' || raw.includes('?') || raw.includes('#')) return null;
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  if (url.username || url.password) return null;
  const secure = url.protocol === 'https:';
  const local = url.protocol === 'http:' && isLoopbackHost(url.hostname);
  if (!secure && !local) return null;
  return raw.replace(/\/+$/, '');
}

// Ids come from backend replies: encoded, they can never leave their path segment.
export function pathId(id: unknown): string {
  const text = String(id);
  if (text === '.' || text === '..') throw new Error('API error: invalid id');
  return encodeURIComponent(text);
}

// Server texts shown to the user lose control characters and are cut short.
export function cleanServerText(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, '').slice(0, 500);
}
