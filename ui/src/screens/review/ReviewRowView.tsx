import { ChevronDown, ChevronRight } from 'lucide-react';
import { memo } from 'react';
import { PiiHighlightedBody } from './PiiHighlightedBody';
import { localDate } from '../../util/format';
import type { ReviewRow } from './reviewModel';

export interface ReviewRowProps {
  row: ReviewRow;
  expanded: boolean;
  onToggleIncluded(id: string): void;
  onToggleExpanded(id: string): void;
  onEdit(id: string, change: Partial<Pick<ReviewRow, 'subject_scrubbed' | 'body_scrubbed'>>): void;
}

export const ReviewRowView = memo(function ReviewRowView({ row, expanded, onToggleIncluded, onToggleExpanded, onEdit }: ReviewRowProps) {
  const piiCount = row.pii_replacements.length;
  const subject = row.subject_scrubbed || '(no subject)';
  const bodyId = `review-body-${row.id}`;
  // The checkbox and the row's toggle are siblings, so Tab reaches them row by row and a
  // keyboard user can open a row as well as include it.
  return (
    <div className={`review-row${row.included ? '' : ' excluded'}`} data-testid="review-row">
      <div className="review-head">
        <input
          type="checkbox"
          aria-label={`Include ${subject}`}
          checked={row.included}
          onChange={() => onToggleIncluded(row.id)}
        />
        <button
          type="button"
          className="review-toggle"
          aria-expanded={expanded}
          aria-controls={expanded ? bodyId : undefined}
          onClick={() => onToggleExpanded(row.id)}
        >
          <span className={`pill ${row.classification === 'work' ? 'pill-blue' : 'pill-orange'}`}>{row.classification}</span>
          <span className="grow">
            <span className="review-subject ellipsis">{subject}</span>
            <span className="review-from ellipsis">{row.from_scrubbed}</span>
          </span>
          <span className="review-date">{localDate(row.date)}</span>
          {piiCount > 0 && <span className="pill">{`${piiCount} PII`}</span>}
          {expanded ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
        </button>
      </div>
      {expanded && (
        <div className="review-body" id={bodyId}>
          <div className="field">
            <label htmlFor={`subject-${row.id}`}>Subject</label>
            <input
              id={`subject-${row.id}`}
              className="input"
              value={row.subject_scrubbed}
              onChange={(e) => onEdit(row.id, { subject_scrubbed: e.target.value })}
            />
          </div>
          <div className="field">
            <span>Body (highlighted)</span>
            <div className="highlight-box" data-testid="highlighted-body">
              <PiiHighlightedBody body={row.body_scrubbed} replacements={row.pii_replacements} />
            </div>
          </div>
          <div className="field">
            <label htmlFor={`body-${row.id}`}>Body (editable)</label>
            <textarea
              id={`body-${row.id}`}
              className="input resize-y"
              rows={6}
              value={row.body_scrubbed}
              onChange={(e) => onEdit(row.id, { body_scrubbed: e.target.value })}
            />
          </div>
          {piiCount > 0 && (
            <div className="field">
              <span>PII Replacements</span>
              <table className="pii-table">
                <thead>
                  <tr>
                    <th>Category</th>
                    <th>Original</th>
                    <th>Replacement</th>
                  </tr>
                </thead>
                <tbody>
                  {row.pii_replacements.map((r, i) => (
                    <tr key={i}>
                      <td>{r.category}</td>
                      <td>{r.original}</td>
                      <td>
                        <span className="pill">{r.replacement}</span>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </div>
      )}
    </div>
  );
});
