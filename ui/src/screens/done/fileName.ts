// The suggested name stays a plain file name whatever the backend sends as the version.
export function archiveFileName(version: unknown): string {
  const safe = String(version ?? '')
    .replace(/[^A-Za-z0-9._-]/g, '_')
    .slice(0, 64);
  return `knowledge-pellucor-v${safe}.zip`;
}
