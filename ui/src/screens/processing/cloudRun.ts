import { desktopCommands } from '../../desktop/desktopCommands';
import type { PellucorResult, Profile } from '../../progress/types';
import { failureText } from '../../util/errors';
import { RunStore } from '../../stores/runStore';
import { runCloudPipeline, type Phase } from './runCloudPipeline';
import { consumeSubmission, pendingSubmission } from '../../stores/submission';

export const NO_PROFILE = 'No profile found. Go back to Profile Setup.';
export const NO_EMAILS_SELECTED = 'No emails selected for processing.';
export const REVIEW_CHANGED = 'The reviewed emails changed. Review them again.';

export interface CloudRunState {
  runId: number;
  running: boolean;
  phase: Phase;
  detail: string;
  error: string | null;
  succeeded: boolean;
}

export const cloudRun = new RunStore<CloudRunState>({
  runId: 0,
  running: false,
  phase: 'uploading',
  detail: '',
  error: null,
  succeeded: false,
});

export interface CloudRunInput {
  profile: Profile | null;
  projectId: string | null;
  setProjectId(id: string): void;
  setPellucorResult(result: PellucorResult): void;
}

function sameIds(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

// One cloud run at a time, and only for the set the user confirmed: the desktop's scrubbed
// e-mails are uploaded only while they are exactly that set.
export function startCloudRun(input: CloudRunInput): number {
  const current = cloudRun.get();
  if (current.running) return current.runId;
  const runId = current.runId + 1;
  cloudRun.set({ runId, running: true, phase: 'uploading', detail: '', error: null, succeeded: false });
  const fail = (e: unknown) => cloudRun.update({ running: false, error: failureText(e) });

  (async () => {
    const profile = input.profile;
    if (!profile) return fail(NO_PROFILE);
    const confirmed = pendingSubmission();
    if (!confirmed || confirmed.length === 0) return fail(NO_EMAILS_SELECTED);
    let emails;
    try {
      emails = await desktopCommands.getScrubbedEmails();
    } catch (e) {
      return fail(e);
    }
    if (!Array.isArray(emails) || emails.length === 0) return fail(NO_EMAILS_SELECTED);
    if (!sameIds(emails.map((e) => e.id), confirmed)) return fail(REVIEW_CHANGED);
    try {
      const result = await runCloudPipeline(
        {
          projectName: `${profile.name}'s Pellucor`,
          projectId: input.projectId,
          emails,
          userDetails: {
            name: profile.name,
            email: profile.email,
            role: profile.role,
            industry: profile.industry,
            description: profile.description,
          },
          cost:
            profile.ratePerQuery !== undefined
              ? { rate: profile.ratePerQuery, per: 'query', currency: profile.currency ?? 'USD' }
              : undefined,
        },
        (phase, detail) => cloudRun.update({ phase, detail }),
      );
      consumeSubmission();
      input.setProjectId(result.projectId);
      const { projectId: _p, ...stored } = result;
      input.setPellucorResult(stored);
      cloudRun.update({ running: false, succeeded: true });
    } catch (e) {
      fail(e);
    }
  })();
  return runId;
}
