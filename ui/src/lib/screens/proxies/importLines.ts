// A pasted proxy list: each non-blank line becomes an input or an error
// numbered among the non-blank lines, so blank separators do not shift them.

import { errorText } from '$lib/api';
import type { ProxyInput } from '$lib/bindings';
import { parseProxyLine, toProxyInput } from '$lib/proxyLine';

export type ImportReading = { inputs: ProxyInput[]; errors: string[] };

export function readProxyList(text: string, defaultScheme: string, country: string | null): ImportReading {
  const inputs: ProxyInput[] = [];
  const errors: string[] = [];
  const lines = text.split(/\r?\n/).filter((l) => l.trim() !== '');
  lines.forEach((line, i) => {
    try {
      const parsed = parseProxyLine(line);
      if (parsed) inputs.push(toProxyInput(parsed, defaultScheme, country));
    } catch (e) {
      errors.push(`Line ${i + 1}: ${errorText(e)}`);
    }
  });
  return { inputs, errors };
}
