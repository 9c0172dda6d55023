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
  return (
    <div className={`review-row${row.included ? '' : ' excluded'}`} data-testid="review-row">
      <div className="review-head" onClick={() => onToggleExpanded(row.id)}>
        <input
          type="checkbox"
          aria-label="Include"
          checked={row.included}
          onClick={(e) => e.stopPropagation()}
          onChange={() => onToggleIncluded(row.id)}
        />
        <span className={`pill ${row.classification === 'work' ? 'pill-blue' : 'pill-orange'}`}>{row.classification}</span>
        <div className="grow">
          <div className="review-subject ellipsis">{row.subject_scrubbed || '(no subject)'}</div>
          <div className="review-from ellipsis">{row.from_scrubbed}</div>
        </div>
        <span className="review-date">{localDate(row.date)}</span>
        {piiCount > 0 && <span className="pill">{`${piiCount} PII`}</span>}
        {expanded ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
      </div>
      {expanded && (
        <div className="review-body">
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
