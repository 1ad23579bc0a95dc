// How a run state is drawn: its label and the class of the fingerprint icon.

import type { ProfileState } from '$lib/bindings';

export const STATE_LOOK: Record<ProfileState, { label: string; class: string }> = {
  running: { label: 'Running', class: 'is-running' },
  starting: { label: 'Starting', class: 'is-transition' },
  stopping: { label: 'Stopping', class: 'is-transition' },
  crashed: { label: 'Crashed', class: 'is-crashed' },
  idle: { label: 'Idle', class: 'is-idle' },
};

// Starting, running and stopping profiles hold an engine: they cannot be edited, deleted or moved to another proxy.
export const isActive = (state: ProfileState): boolean => state === 'starting' || state === 'running' || state === 'stopping';
