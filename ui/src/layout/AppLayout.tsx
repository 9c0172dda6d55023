import { Cpu, DollarSign, Download, Shield, Sparkles, User } from 'lucide-react';
import type { ReactNode } from 'react';
import { Link, Outlet, useLocation } from 'react-router-dom';
import { useAppConfig } from '../config/AppConfigProvider';
import { useAppProgress } from '../progress/AppProgressProvider';
import { Avatar } from './Avatar';
import { RouteErrorBoundary } from './RouteErrorBoundary';

export const HEADER_TITLES: Record<string, string> = {
  '/': 'Profile Setup',
  '/connect': 'Connect Email',
  '/building': 'Build Pellucor',
  '/review': 'Review Emails',
  '/processing': 'Processing',
  '/done': 'Your Pellucor',
  '/earnings': 'Earnings',
  '/improve': 'Improve Pellucor',
};

function NavEntry(props: { to: string; enabled: boolean; active: boolean; className?: string; children: ReactNode }) {
  const classes = ['nav-item', props.className ?? ''];
  if (!props.enabled) {
    classes.push('disabled');
    return (
      <span className={classes.join(' ')} aria-disabled="true">
        {props.children}
      </span>
    );
  }
  if (props.active) classes.push('active');
  return (
    <Link to={props.to} className={classes.join(' ')} aria-current={props.active ? 'page' : undefined}>
      {props.children}
    </Link>
  );
}

export function AppLayout() {
  const { pathname } = useLocation();
  const { config } = useAppConfig();
  const { profile, connectedAccounts, buildComplete, pellucorResult } = useAppProgress();
  const title = config?.orgName || 'Pellucor';
  const subtitle = config?.orgSubtitle || 'Knowledge Pellucor Builder';
  const is = (path: string) => pathname === path;

  return (
    <div className="app">
      <aside className="sidebar">
        <div className="sidebar-top">
          <Shield size={28} />
          <div className="foot-text">
            <div className="sidebar-title ellipsis" data-testid="sidebar-title">{title}</div>
            <div className="sidebar-subtitle ellipsis" data-testid="sidebar-subtitle">{subtitle}</div>
          </div>
        </div>
        <nav className="nav">
          <NavEntry to="/" enabled active={is('/')}>
            <User size={18} />
            Profile
          </NavEntry>
          <div className="nav-heading">
            <Cpu size={18} />
            Build
          </div>
          <NavEntry to="/connect" enabled={profile !== null} active={is('/connect')} className="nav-sub">
            <span className="nav-number">1</span>
            Connect
          </NavEntry>
          <NavEntry
            to="/review"
            enabled={connectedAccounts.length > 0 && buildComplete}
            active={is('/review')}
            className="nav-sub"
          >
            <span className="nav-number">2</span>
            Review
          </NavEntry>
          <NavEntry to="/done" enabled active={is('/done')}>
            <Download size={18} />
            Your Pellucor
          </NavEntry>
          <NavEntry to="/earnings" enabled={pellucorResult !== null} active={is('/earnings')}>
            <DollarSign size={18} />
            Earnings
          </NavEntry>
          <NavEntry to="/improve" enabled={false} active={is('/improve')}>
            <Sparkles size={18} />
            Improve
            <span className="badge-beta">BETA</span>
          </NavEntry>
        </nav>
        <div className="sidebar-foot" data-testid="sidebar-foot">
          {profile ? (
            <>
              <Avatar name={profile.name} />
              <div className="foot-text">
                <div className="foot-name ellipsis">{profile.name}</div>
                <div className="ellipsis">{profile.email}</div>
              </div>
            </>
          ) : (
            <span>v0.2.0 -- Knowledge Pellucor Builder</span>
          )}
        </div>
      </aside>
      <div className="main">
        <header className="header">
          <h1>{HEADER_TITLES[pathname] ?? 'Pellucor'}</h1>
          {profile && <Avatar name={profile.name} />}
        </header>
        <main className="content">
          <RouteErrorBoundary key={pathname}>
            <Outlet />
          </RouteErrorBoundary>
        </main>
      </div>
    </div>
  );
}
