import { CircleAlert } from 'lucide-react';

export function ErrorBox({ text }: { text: string }) {
  return (
    <div className="error-box" role="alert">
      <CircleAlert size={16} />
      <span>{text}</span>
    </div>
  );
}
