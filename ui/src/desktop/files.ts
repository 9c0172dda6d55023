import { invoke } from './bridge';

// The shell's save dialog and its guarded whole-file write (only to a path that dialog
// returned during this run).

export interface FileFilter {
  name: string;
  extensions: string[];
}

// `title` names what is saved; the chooser opens in the user's download folder.
export function saveFileDialog(title: string, defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  return invoke<string | null>('dialog.save', { defaultPath, filters, title });
}

// Bytes cross the bridge as base64 text: JSON has no byte type.
export function writeFile(path: string, bytes: Uint8Array): Promise<null> {
  return invoke<null>('fs.write_file', { path, data: bytesToBase64(bytes) });
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
