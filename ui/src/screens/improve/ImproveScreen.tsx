import { Mail, Sparkles } from 'lucide-react';
import { Link } from 'react-router-dom';

export function ImproveScreen() {
  return (
    <div className="screen">
      <section className="card centered">
        <Sparkles size={36} style={{ color: 'var(--primary)' }} />
        <h2>Coming Soon</h2>
        <p className="muted">
          In a future update, you&apos;ll be able to improve your pellucor&apos;s accuracy through scenario-based
          questioning. The system will present edge cases and ambiguous situations to refine your pellucor&apos;s
          decision-making and communication style.
        </p>
        <p className="muted">For now, you can connect additional email accounts to add more data to your pellucor.</p>
        <Link to="/connect" className="btn btn-primary">
          <Mail size={16} />
          Connect More Email
        </Link>
      </section>
    </div>
  );
}
