import type { RawEmail } from '../desktop/types';
import { DEFAULT_PROGRESS, type AppProgress, type ConnectedAccount, type PellucorResult, type Profile } from './types';

export type ProgressAction =
  | { type: 'setProfile'; profile: Profile }
  | { type: 'addConnectedAccount'; account: ConnectedAccount }
  | { type: 'removeConnectedAccount'; email: string }
  | { type: 'addEmails'; emails: RawEmail[] }
  | { type: 'setProjectId'; projectId: string | null }
  | { type: 'setBuildComplete'; flag: boolean }
  | { type: 'setPellucorResult'; result: PellucorResult | null }
  | { type: 'reset' };

// Appends the e-mails whose message id is not yet among the accumulated ones. An empty message
// id never counts as present: such mail would otherwise be dropped silently; the near-duplicate
// stage catches real repeats.
export function mergeEmails(current: RawEmail[], incoming: RawEmail[]): RawEmail[] {
  const present = new Set<string>();
  for (const e of current) if (e.message_id) present.add(e.message_id);
  const added = incoming.filter((e) => !e.message_id || !present.has(e.message_id));
  return added.length === 0 ? current : [...current, ...added];
}

export function progressReducer(state: AppProgress, action: ProgressAction): AppProgress {
  switch (action.type) {
    case 'setProfile':
      return { ...state, profile: action.profile };
    case 'addConnectedAccount':
      return {
        ...state,
        connectedAccounts: [
          ...state.connectedAccounts.filter((a) => a.email !== action.account.email),
          action.account,
        ],
      };
    case 'removeConnectedAccount':
      return { ...state, connectedAccounts: state.connectedAccounts.filter((a) => a.email !== action.email) };
    case 'addEmails': {
      const merged = mergeEmails(state.accumulatedEmails, action.emails);
      return merged === state.accumulatedEmails ? state : { ...state, accumulatedEmails: merged };
    }
    case 'setProjectId':
      return { ...state, projectId: action.projectId };
    case 'setBuildComplete':
      return { ...state, buildComplete: action.flag };
    case 'setPellucorResult':
      return { ...state, pellucorResult: action.result };
    case 'reset':
      return { ...DEFAULT_PROGRESS };
  }
}
