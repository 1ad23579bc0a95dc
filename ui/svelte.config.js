import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The build's output folder; the project's build points it into its own tree.
const out = process.env.DURADAVUZIDA_UI_OUT ?? 'build';

export default {
  preprocess: vitePreprocess(),
  kit: {
    // One page for every path: the router resolves the screens in the web view.
    adapter: adapter({ pages: out, assets: out, fallback: 'index.html', strict: true }),
    // Absolute paths, so "/proxies/" loads the same modules as "/".
    paths: { base: '', relative: false },
  },
};
