import { LoaderCircle, Mail, Plus, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { desktopCommands } from '../../desktop/desktopCommands';
import type { OAuthProvider } from '../../desktop/types';
import { ErrorBox } from '../../layout/ErrorBox';
import { useAppProgress } from '../../progress/AppProgressProvider';
import { useMounted } from '../../util/useMounted';
import type { ConnectedAccount } from '../../progress/types';
import { detectProvider, PROVIDER_LABELS } from './providers';

const PROVIDERS: OAuthProvider[] = ['gmail', 'outlook'];

function badgeClass(status: string): string {
  if (status === 'connected') return 'pill pill-green';
  if (status === 'error') return 'pill pill-red';
  return 'pill pill-grey';
}

export function ConnectScreen() {
  const { connectedAccounts, accumulatedEmails, addConnectedAccount, addEmails, removeConnectedAccount } = useAppProgress();
  const navigate = useNavigate();
  const [address, setAddress] = useState('');
  const [question, setQuestion] = useState<string | null>(null);
  const [connecting, setConnecting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);

  const mounted = useMounted();
  // The start-up check skips accounts already fetched, judged on the state as the screen found it.
  const shown = useRef({ accounts: connectedAccounts, emailCount: accumulatedEmails.length });
  const checkStarted = useRef(false);

  useEffect(() => {
    if (checkStarted.current) return;
    checkStarted.current = true;
    const { accounts, emailCount } = shown.current;
    setChecking(true);
    (async () => {
      try {
        for (const provider of PROVIDERS) {
          const session = await desktopCommands.checkOAuthSession(provider);
          const username = session?.signed_in ? session.username : null;
          if (!username) continue;
          const alreadyFetched =
            emailCount > 0 && accounts.some((a) => a.email === username && a.emailCount > 0);
          if (alreadyFetched) continue;
          try {
            const emails = await desktopCommands.fetchOAuthEmails(provider);
            addConnectedAccount({ provider, email: username, status: 'connected', emailCount: emails.length });
            addEmails(emails);
          } catch {
            // Listed so the user sees the account, marked so nobody mistakes it for fetched.
            addConnectedAccount({ provider, email: username, status: 'error', emailCount: 0 });
          }
        }
      } catch {
        // a session check that fails ends the whole start-up check, silently
      } finally {
        if (mounted.current) setChecking(false);
      }
    })();
  }, [addConnectedAccount, addEmails]);

  async function connect(chosen?: OAuthProvider) {
    const typed = address.trim();
    if (!typed) return;
    const provider = chosen ?? detectProvider(typed);
    if (!provider) {
      setQuestion(typed);
      setError(null);
      return;
    }
    setError(null);
    setQuestion(null);
    setConnecting(true);
    try {
      const session = await desktopCommands.checkOAuthSession(provider);
      const emails =
        session?.signed_in && session.username === typed
          ? await desktopCommands.fetchOAuthEmails(provider)
          : await desktopCommands.connectImapOAuth(provider, typed);
      addConnectedAccount({ provider, email: typed, status: 'connected', emailCount: emails.length });
      addEmails(emails);
      if (mounted.current) setAddress('');
    } catch (e) {
      if (mounted.current) setError(e instanceof Error ? e.message : 'Failed to connect account');
    } finally {
      if (mounted.current) setConnecting(false);
    }
  }

  // Signing out clears the provider's last signed-in user, so it is only done when that user
  // is the account being removed.
  async function remove(account: ConnectedAccount) {
    try {
      const session = await desktopCommands.checkOAuthSession(account.provider);
      if (session?.username === account.email) await desktopCommands.signOutOAuth(account.provider);
    } catch {
      // ignored: the account leaves the list in every case
    }
    removeConnectedAccount(account.email);
  }

  function onSubmit(event: FormEvent) {
    event.preventDefault();
    void connect();
  }

  const canBuild = connectedAccounts.length > 0 && accumulatedEmails.length > 0;

  return (
    <div className="screen">
      {connectedAccounts.length > 0 && (
        <section className="card">
          <h2>Connected Accounts</h2>
          <ul className="accounts">
            {connectedAccounts.map((account) => (
              <li className="account" key={account.email} data-testid="account">
                <Mail size={18} className="muted" />
                <div className="grow">
                  <div className="ellipsis" data-testid="account-email">{account.email}</div>
                  <div className="muted" data-testid="account-detail">
                    {PROVIDER_LABELS[account.provider] ?? account.provider}
                    {account.emailCount > 0 && ` -- ${account.emailCount} emails`}
                  </div>
                </div>
                <span className={badgeClass(account.status)} data-testid="account-status">
                  {account.status}
                </span>
                <button
                  type="button"
                  className="btn btn-icon btn-danger"
                  aria-label={`Remove ${account.email}`}
                  onClick={() => void remove(account)}
                >
                  <Trash2 size={16} />
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section className="card">
        <h2>
          <Plus size={18} />
          Add Account
        </h2>
        <p className="muted">Connect your Gmail or Outlook account via OAuth to import sent emails.</p>
        <div className="form">
          {error !== null && <ErrorBox text={error} />}
          {question !== null && (
            <div className="field">
              <span>{`Where is ${question} hosted?`}</span>
              <div className="row-wrap">
                <button type="button" className="btn" disabled={connecting} onClick={() => void connect('gmail')}>
                  Gmail / Google Workspace
                </button>
                <button type="button" className="btn" disabled={connecting} onClick={() => void connect('outlook')}>
                  Outlook / Microsoft 365
                </button>
              </div>
            </div>
          )}
          {/* The screen's own steps judge the address: any non-empty text without a known provider
              is asked about, so the browser's e-mail check must not block "ann" on submit. */}
          <form className="row" noValidate onSubmit={onSubmit}>
            <input
              className="input grow"
              type="email"
              aria-label="Email address"
              placeholder="you@gmail.com"
              value={address}
              disabled={connecting}
              onChange={(e) => {
                setAddress(e.target.value);
                setQuestion(null);
              }}
            />
            <button type="submit" className="btn btn-primary" disabled={connecting || address.trim() === ''}>
              {connecting ? (
                <>
                  <LoaderCircle size={16} className="spin" />
                  Connecting...
                </>
              ) : (
                'Connect'
              )}
            </button>
          </form>
          {checking && <p className="muted">Checking existing sessions...</p>}
        </div>
      </section>
      <div>
        <button type="button" className="btn btn-primary" disabled={!canBuild} onClick={() => navigate('/building')}>
          {`Build Pellucor (${accumulatedEmails.length} emails)`}
        </button>
      </div>
    </div>
  );
}
