// The current screen's own controls, drawn in the root layout's header. A screen sets them when it
// mounts and never clears them, so the error view keeps the controls of the screen before it.

import { createContext, type Snippet } from 'svelte';

export class HeaderControls {
  controls = $state.raw<Snippet | null>(null);
}

const [getHeaderControlsContext, setHeaderControlsContext] = createContext<HeaderControls>();
export { getHeaderControlsContext, setHeaderControlsContext };
