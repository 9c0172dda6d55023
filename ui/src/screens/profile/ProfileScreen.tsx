import { useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { backendApi } from '../../backend/api';
import { useAppProgress } from '../../progress/AppProgressProvider';
import type { Profile } from '../../progress/types';
import { buildProfile, profileForBackend } from './profileForm';

export function ProfileScreen() {
  const { profile, setProfile } = useAppProgress();
  const navigate = useNavigate();
  const [name, setName] = useState(profile?.name ?? '');
  const [email, setEmail] = useState(profile?.email ?? '');
  const [role, setRole] = useState(profile?.role ?? '');
  const [industry, setIndustry] = useState(profile?.industry ?? '');
  const [description, setDescription] = useState(profile?.description ?? '');
  const [currency, setCurrency] = useState(profile?.currency ?? 'USD');
  const [rate, setRate] = useState(profile?.ratePerQuery !== undefined ? String(profile.ratePerQuery) : '');

  const canSubmit = name.trim() !== '' && email.trim() !== '';

  function onSubmit(event: FormEvent) {
    event.preventDefault();
    if (!canSubmit) return;
    const next: Profile = buildProfile({ name, email, role, industry, description, rate, currency });
    setProfile(next);
    // Sent without waiting; the flow goes on whatever the backend answers.
    backendApi.upsertProfile(profileForBackend(next)).catch(() => undefined);
    navigate('/connect');
  }

  return (
    <div className="screen">
      <section className="card">
        <h2>Tell us about yourself</h2>
        <p className="muted">This information is stored locally and included with your Knowledge Pellucor.</p>
        <form className="form" onSubmit={onSubmit}>
          <div className="field">
            <label htmlFor="profile-name">
              Name <span className="required">*</span>
            </label>
            <input id="profile-name" className="input" type="text" placeholder="Your full name" value={name} onChange={(e) => setName(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="profile-email">
              Email <span className="required">*</span>
            </label>
            <input id="profile-email" className="input" type="email" placeholder="you@company.com" value={email} onChange={(e) => setEmail(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="profile-role">Role</label>
            <input id="profile-role" className="input" type="text" placeholder="e.g. Software Engineer, Product Manager" value={role} onChange={(e) => setRole(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="profile-industry">Industry</label>
            <input id="profile-industry" className="input" type="text" placeholder="e.g. Technology, Finance, Healthcare" value={industry} onChange={(e) => setIndustry(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="profile-description">Description</label>
            <textarea id="profile-description" className="input no-resize" rows={3} placeholder="Brief description of your professional background..." value={description} onChange={(e) => setDescription(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="profile-rate">Rate per query</label>
            <span className="help">How much should you earn each time your Knowledge Pellucor is consulted?</span>
            <div className="row">
              <select aria-label="Currency" className="input" style={{ width: 'auto' }} value={currency} onChange={(e) => setCurrency(e.target.value)}>
                <option value="USD">USD ($)</option>
                <option value="EUR">EUR</option>
                <option value="GBP">GBP</option>
              </select>
              <input id="profile-rate" className="input grow" type="number" min={0} step={0.01} placeholder="0.00" value={rate} onChange={(e) => setRate(e.target.value)} />
            </div>
          </div>
          <div>
            <button type="submit" className="btn btn-primary" disabled={!canSubmit}>
              Update
            </button>
          </div>
        </form>
      </section>
    </div>
  );
}
