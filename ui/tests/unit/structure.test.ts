import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname, '../../src');
const SCREENS = join(SRC, 'screens');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

// Relative imports of a file, resolved to paths under src/ (without extension).
function localImports(file: string): string[] {
  const text = readFileSync(file, 'utf8');
  return [...text.matchAll(/from '(\.[^']*)'/g)].map((m) => relative(SRC, resolve(dirname(file), m[1])));
}

const pascal = (folder: string) =>
  folder
    .split('-')
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join('');

describe('page structure', () => {
  it('names every screen folder and component after its route', () => {
    const app = readFileSync(join(SRC, 'App.tsx'), 'utf8');
    const imported = new Map(
      [...app.matchAll(/import \{ (\w+Screen) \} from '\.\/screens\/([\w-]+)\/(\w+)'/g)].map((m) => [
        m[1],
        { folder: m[2], file: m[3] },
      ]),
    );
    const routes = [...app.matchAll(/<Route path="\/([\w-]*)" element=\{<(\w+) \/>\} \/>/g)].map((m) => ({
      // The first screen's address is the bare "/".
      name: m[1] === '' ? 'profile' : m[1],
      component: m[2],
    }));
    expect(routes.length).toBeGreaterThan(0);
    for (const { name, component } of routes) {
      expect(component, name).toBe(`${pascal(name)}Screen`);
      expect(imported.get(component), name).toEqual({ folder: name, file: component });
    }
    const folders = readdirSync(SCREENS).filter((f) => statSync(join(SCREENS, f)).isDirectory());
    expect(folders.sort()).toEqual(routes.map((r) => r.name).sort());
  });

  it('keeps each screen to its own folder: shared pieces live outside screens/', () => {
    const crossings = sourceFiles(SCREENS).flatMap((file) => {
      const own = relative(SCREENS, file).split(sep)[0];
      return localImports(file)
        .filter((target) => target.startsWith(`screens${sep}`) && target.split(sep)[1] !== own)
        .map((target) => `${relative(SRC, file)} -> ${target}`);
    });
    expect(crossings).toEqual([]);
  });

  it.each([
    ['backend/settings.ts', ['backend/transport', 'backend/api']],
    ['backend/transport.ts', ['backend/api']],
    ['stores/runStore.ts', ['screens']],
    ['stores/submission.ts', ['screens']],
  ])('%s does not reach up into %j', (file, above) => {
    const reached = localImports(join(SRC, file)).filter((t) => above.some((a) => t.split(sep).join('/').startsWith(a)));
    expect(reached).toEqual([]);
  });
});
