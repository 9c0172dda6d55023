import type { PiiReplacement } from '../../desktop/types';

export interface BodyPiece {
  text: string;
  replacement?: PiiReplacement;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Splits the body at every replacement text. The first record with a given text speaks for all
// of its occurrences; at one position an earlier text wins over a later one.
export function highlightPieces(body: string, replacements: PiiReplacement[]): BodyPiece[] {
  if (!body || replacements.length === 0) return [{ text: body }];
  const table = new Map<string, PiiReplacement>();
  for (const r of replacements) {
    if (r.replacement && !table.has(r.replacement)) table.set(r.replacement, r);
  }
  if (table.size === 0) return [{ text: body }];
  const pattern = new RegExp(`(${[...table.keys()].map(escapeRegExp).join('|')})`);
  return body
    .split(pattern)
    .filter((piece) => piece !== '')
    .map((piece) => ({ text: piece, replacement: table.get(piece) }));
}

// Text nodes only: mail bodies hold other people's text and stray markup, never page markup.
export function PiiHighlightedBody({ body, replacements }: { body: string; replacements: PiiReplacement[] }) {
  return (
    <>
      {highlightPieces(body, replacements).map((piece, i) =>
        piece.replacement ? (
          <span
            key={i}
            className="pii-highlight"
            title={`Category: ${piece.replacement.category} | Original: ${piece.replacement.original}`}
          >
            {piece.text}
          </span>
        ) : (
          piece.text
        ),
      )}
    </>
  );
}
