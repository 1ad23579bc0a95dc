// The interface renders in the web view only; there is no server.
export const ssr = false;
export const prerender = false;
