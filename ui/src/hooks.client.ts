import type { ClientInit, HandleClientError } from '@sveltejs/kit';
import { loadEarly } from '$lib/stores/profileStore.svelte';

// Before the router builds the first screen: the core reads the store meanwhile.
export const init: ClientInit = () => loadEarly();

// A failed screen load goes to the console; the error view keeps the router's own message.
export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};
