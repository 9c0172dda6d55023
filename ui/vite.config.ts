import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The page shows mail text and backend replies it does not control; this policy keeps any
// markup that slips through from running script or loading anything from elsewhere. The dev
// server injects an inline preamble, so the policy goes into the built page only.
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; " +
  "img-src 'self' data: blob:; connect-src *; object-src 'none'; base-uri 'none'; form-action 'none'";

function contentSecurityPolicy(): Plugin {
  return {
    name: 'pellucor-csp',
    apply: 'build',
    transformIndexHtml(html) {
      return html.replace(
        '<meta charset="UTF-8" />',
        `<meta charset="UTF-8" />\n    <meta http-equiv="Content-Security-Policy" content="${CONTENT_SECURITY_POLICY}" />`,
      );
    },
  };
}

// The packaged fonts are OFL-1.1, which asks for the licence to travel with them.
function fontLicences(): Plugin {
  const require = createRequire(import.meta.url);
  return {
    name: 'pellucor-font-licences',
    apply: 'build',
    generateBundle() {
      for (const pkg of ['@fontsource/dm-sans', '@fontsource/space-grotesk']) {
        const file = require.resolve(`${pkg}/LICENSE`);
        this.emitFile({
          type: 'asset',
          fileName: `licenses/${pkg.split('/')[1]}-OFL.txt`,
          source: readFileSync(file, 'utf8'),
        });
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), contentSecurityPolicy(), fontLicences()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022' },
});
