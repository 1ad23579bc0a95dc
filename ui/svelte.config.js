import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The build's output folder; the project's build points it into its own tree.
const out = process.env.DURADAVUZIDA_UI_OUT ?? 'build';
// A test run with a cache folder of its own writes its generated files there too, not into the
// .svelte-kit/ that the build wrote and the type check reads.
const cache = process.env.DURADAVUZIDA_UI_CACHE;

export default {
  preprocess: vitePreprocess(),
  compilerOptions: {
    // The tables' rows are flex boxes, which drop a table element's implicit role in some engines,
    // so their roles are spelled out on purpose.
    warningFilter: (warning) => warning.code !== 'a11y_no_redundant_roles',
  },
  kit: {
    // One page for every path: the router resolves the screens in the web view.
    adapter: adapter({ pages: out, assets: out, fallback: 'index.html', strict: true }),
    // Absolute paths, so "/proxies/" loads the same modules as "/".
    paths: { base: '', relative: false },
    ...(cache ? { outDir: `${cache}/kit` } : {}),
  },
};
