import type { BackendProfile } from '../../backend/types';
import type { Profile } from '../../progress/types';

export interface ProfileFields {
  name: string;
  email: string;
  role: string;
  industry: string;
  description: string;
  rate: string;
  currency: string;
}

// Optional texts are left out rather than stored empty; the rate and its currency only count
// when the rate is a positive number.
export function buildProfile(f: ProfileFields): Profile {
  const profile: Profile = { name: f.name.trim(), email: f.email.trim() };
  const role = f.role.trim();
  const industry = f.industry.trim();
  const description = f.description.trim();
  if (role) profile.role = role;
  if (industry) profile.industry = industry;
  if (description) profile.description = description;
  const rate = parseFloat(f.rate);
  if (Number.isFinite(rate) && rate > 0) {
    profile.ratePerQuery = rate;
    profile.currency = f.currency;
  }
  return profile;
}

export function profileForBackend(p: Profile): BackendProfile {
  return {
    email: p.email,
    name: p.name,
    role: p.role,
    industry: p.industry,
    description: p.description,
    rate_per_query: p.ratePerQuery,
    currency: p.currency,
  };
}
