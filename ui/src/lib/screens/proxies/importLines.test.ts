import { expect, test } from 'vitest';
import { readProxyList } from './importLines';

test('errors are numbered among the non-blank lines; defaults fill what a line lacks', () => {
  const text = '\n1.2.3.4:8080\r\n\n   \nhost.example:70000\nhttps://u:p@5.6.7.8:3128\nnot a proxy\n';
  const { inputs, errors } = readProxyList(text, 'socks5', 'DE');
  expect(errors).toEqual(['Line 2: Invalid port "70000" (expected 1-65535)', 'Line 4: Expected user:pass@host:port or host:port:user:pass']);
  expect(inputs.map((i) => [i.name, i.scheme, i.country, i.username])).toEqual([
    ['1.2.3.4:8080', 'socks5', 'DE', null],
    ['5.6.7.8:3128', 'https', 'DE', 'u'],
  ]);
});

test('duplicate lines both stay: the core merges them', () => {
  expect(readProxyList('1.2.3.4:8080\n1.2.3.4:8080', 'http', null).inputs).toHaveLength(2);
});
