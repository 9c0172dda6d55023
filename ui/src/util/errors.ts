// The text a screen shows for a failure: an Error's message, a string as it stands (the desktop
// commands reject with their error text), anything else as its JSON text.
export function failureText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    const json = JSON.stringify(e);
    return json === undefined ? String(e) : json;
  } catch {
    return String(e);
  }
}
