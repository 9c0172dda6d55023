import { desktopCommands } from '../../desktop/desktopCommands';
import type { RawEmail } from '../../desktop/types';
import type { Profile } from '../../progress/types';
import { failureText } from '../../util/errors';
import { RunStore } from '../../stores/runStore';

export const BUILD_STEPS = [
  'Checking NER model',
  'Checking embedding model',
  'Loading emails into pipeline',
  'Enabling NER scrubbing',
  'Scrubbing PII from emails',
  'Deduplicating emails',
  'Embedding emails',
  'Clustering emails',
  'Classifying work vs personal',
];

export const NO_EMAILS = 'No emails loaded. Go back and connect an account first.';

export interface BuildRunState {
  runId: number;
  running: boolean;
  step: number; // BUILD_STEPS.length once every step is done
  error: string | null;
  succeeded: boolean;
  emailCount: number;
}

export const buildRun = new RunStore<BuildRunState>({
  runId: 0,
  running: false,
  step: 0,
  error: null,
  succeeded: false,
  emailCount: 0,
});

export interface BuildInput {
  emails: RawEmail[];
  profile: Profile | null;
  setBuildComplete(flag: boolean): void;
}

// The nine steps in order, each command awaited before the next; the first rejection stops the
// run. Only one run at a time: two interleaved runs would each empty the other's results.
export function startBuild(input: BuildInput): number {
  const current = buildRun.get();
  if (current.running) return current.runId;
  const runId = current.runId + 1;
  if (input.emails.length === 0) {
    buildRun.set({ runId, running: false, step: 0, error: NO_EMAILS, succeeded: false, emailCount: 0 });
    return runId;
  }
  buildRun.set({ runId, running: true, step: 0, error: null, succeeded: false, emailCount: input.emails.length });
  const steps: (() => Promise<unknown>)[] = [
    async () => {
      const status = await desktopCommands.checkNerModelStatus();
      if (!status?.downloaded) await desktopCommands.downloadNerModel();
    },
    async () => {
      const status = await desktopCommands.checkModelStatus();
      if (!status?.downloaded) await desktopCommands.downloadModel();
    },
    async () => {
      // From here on the desktop's earlier results are gone: the review must not open on them.
      input.setBuildComplete(false);
      await desktopCommands.setRawEmails(input.emails);
    },
    () => desktopCommands.updateSettings(true),
    () => desktopCommands.scrubEmails(),
    () => desktopCommands.deduplicateEmails(),
    () => desktopCommands.embedEmails(),
    () => desktopCommands.clusterEmails(),
    () => desktopCommands.classifyEmails(input.profile?.role ?? null, input.profile?.industry ?? null),
  ];
  (async () => {
    for (let i = 0; i < steps.length; i++) {
      buildRun.update({ step: i });
      try {
        await steps[i]();
      } catch (e) {
        buildRun.update({ running: false, error: failureText(e) });
        return;
      }
    }
    input.setBuildComplete(true);
    buildRun.update({ step: steps.length, running: false, succeeded: true });
  })();
  return runId;
}
