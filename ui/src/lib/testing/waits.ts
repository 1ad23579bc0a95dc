// How long a browser test waits for the page: beside the end-to-end suites one page step can take
// seconds, while vitest's own default gives up after one. Read by the test configuration too.
export const WAIT_MS = 15_000;
