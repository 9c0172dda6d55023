// The set the user confirmed on the review, in page memory only: the processing screen uploads
// only this set, and only while it is pending. A successful run consumes it; a failed one
// leaves it for the next showing to retry. A reload forgets it, so nothing is uploaded then.
let pending: string[] | null = null;

export function setSubmission(ids: string[]): void {
  pending = [...ids];
}

export function pendingSubmission(): string[] | null {
  return pending;
}

export function consumeSubmission(): void {
  pending = null;
}
