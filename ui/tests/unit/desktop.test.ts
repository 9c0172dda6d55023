// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { desktopCommands } from '../../src/desktop/desktopCommands';
import { saveFileDialog, writeFile } from '../../src/desktop/files';
import { failureText } from '../../src/util/errors';

function fakeBridge(reply: (name: string, args: unknown) => Promise<unknown>) {
  const calls: [string, unknown][] = [];
  window.__PELLUCOR_IPC__ = {
    invoke: (name, args) => {
      calls.push([name, args]);
      return reply(name, args);
    },
  };
  return calls;
}

afterEach(() => {
  delete window.__PELLUCOR_IPC__;
  vi.restoreAllMocks();
});

describe('desktop commands', () => {
  it('reject with an Error when the shell did not inject the bridge', async () => {
    const error = await desktopCommands.scrubEmails().catch((e) => e);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe('Desktop bridge unavailable');
  });

  it('send the argument keys of each command and leave out what is not given', async () => {
    const calls = fakeBridge(async () => null);
    await desktopCommands.classifyEmails('', undefined);
    await desktopCommands.classifyEmails('CTO', 'Tech');
    await desktopCommands.fetchOAuthEmails('gmail');
    await desktopCommands.connectImapOAuth('outlook', 'a@live.com');
    await desktopCommands.connectImap('h', 993, 'u', 'p', 5);
    await desktopCommands.getClusterEmails(2);
    await desktopCommands.updateSettings(true);
    await desktopCommands.getAppConfig();
    expect(calls).toEqual([
      ['classify_emails', { jobTitle: null, industry: null }],
      ['classify_emails', { jobTitle: 'CTO', industry: 'Tech' }],
      ['fetch_oauth_emails', { provider: 'gmail' }],
      ['connect_imap_oauth', { provider: 'outlook', username: 'a@live.com' }],
      ['connect_imap', { host: 'h', port: 993, username: 'u', password: 'p', limit: 5 }],
      ['get_cluster_emails', { clusterId: 2 }],
      ['update_settings', { nerEnabled: true }],
      ['get_app_config', {}],
    ]);
  });

  it('pass string rejections through unchanged', async () => {
    fakeBridge(() => Promise.reject('Scrub error: No raw emails to scrub. Ingest emails first.'));
    const error = await desktopCommands.scrubEmails().catch((e) => e);
    expect(error).toBe('Scrub error: No raw emails to scrub. Ingest emails first.');
    expect(failureText(error)).toBe(error);
  });

  it('send file bytes as base64 and the dialog options as given', async () => {
    const calls = fakeBridge(async (name) => (name === 'dialog.save' ? '/tmp/out.zip' : null));
    const path = await saveFileDialog('Save Knowledge Pellucor', 'knowledge-pellucor-v1.zip', [{ name: 'ZIP Archive', extensions: ['zip'] }]);
    await writeFile(path!, new Uint8Array([0, 255, 80, 75]));
    expect(calls).toEqual([
      ['dialog.save', { defaultPath: 'knowledge-pellucor-v1.zip', filters: [{ name: 'ZIP Archive', extensions: ['zip'] }], title: 'Save Knowledge Pellucor' }],
      ['fs.write_file', { path: '/tmp/out.zip', data: 'AP9QSw==' }],
    ]);
  });
});

describe('failure texts', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['plain', 'plain'],
    [{ code: 1 }, '{"code":1}'],
    [undefined, 'undefined'],
  ])('%j', (value, text) => {
    expect(failureText(value)).toBe(text);
  });
});
