// The narrowed set's Start and Stop act on every row the facets leave, the search does not narrow
// them: before they start or stop rows the user cannot see, or many at once, they ask.

export const ASK_ABOVE = 20;

export type RunQuestion = { title: string; text: string | null };

const profiles = (n: number) => (n === 1 ? '1 profile' : `${n} profiles`);

// How many of the ids an action would reach the search does not show; rows on another page count as shown.
export const hiddenBySearch = (acting: readonly number[], shown: ReadonlySet<number>): number =>
  acting.reduce((n, id) => (shown.has(id) ? n : n + 1), 0);

// Said wherever an action would reach rows the search hides: its question adds this sentence after its
// own text, `hidden` of the `count` rows it acts on. A proxies' question names them: its text before
// may end on the profiles using them.
export function hiddenSentence(hidden: number, count: number, rows: 'profiles' | 'proxies' = 'profiles'): string | null {
  if (hidden === 0) return null;
  const are = hidden === 1 ? 'is' : 'are';
  if (rows === 'proxies') {
    return count === 1 ? 'This proxy is not shown by the search.' : `${hidden} of these proxies ${are} not shown by the search.`;
  }
  return count === 1 ? 'It is not shown by the search.' : `${hidden} of them ${are} not shown by the search.`;
}

// `acting`: the ids the bulk action would start or stop; `shown`: the ids the search shows.
export function runQuestion(
  verb: 'Start' | 'Stop',
  acting: readonly number[],
  shown: ReadonlySet<number>,
): RunQuestion | null {
  const n = acting.length;
  const hidden = hiddenBySearch(acting, shown);
  if (n === 0 || (hidden === 0 && n <= ASK_ABOVE)) return null;
  return {
    title: `${verb} ${profiles(n)}?`,
    text: hiddenSentence(hidden, n),
  };
}
