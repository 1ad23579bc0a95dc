import type { HandleClientError } from '@sveltejs/kit';

// A failed screen load goes to the console; the error view keeps the router's own message.
export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};
