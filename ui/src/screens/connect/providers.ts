import type { OAuthProvider } from '../../desktop/types';

const PROVIDER_DOMAINS: [OAuthProvider, string[]][] = [
  ['gmail', ['gmail.com', 'googlemail.com']],
  ['outlook', ['outlook.com', 'hotmail.com', 'live.com', 'msn.com']],
];

// The consumer mail domains whose provider is known; any other address asks the user.
export function detectProvider(address: string): OAuthProvider | null {
  const lower = address.toLowerCase();
  for (const [provider, domains] of PROVIDER_DOMAINS) {
    if (domains.some((d) => lower.endsWith(`@${d}`))) return provider;
  }
  return null;
}

export const PROVIDER_LABELS: Record<string, string> = { gmail: 'Gmail', outlook: 'Outlook' };
