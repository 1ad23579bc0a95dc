import { execFileSync } from 'node:child_process';
import { describe, expect, test } from 'vitest';
import { claudeCodeCommand, configEntry, maskedProxyUrl, runCommand } from './mcpCommands';

// The words a POSIX shell makes of a command line, one per argument.
function shellWords(command: string): string[] {
  const out = execFileSync('sh', ['-c', `sh -c 'printf "%s\\n" "$@"' _ ${command}`], { encoding: 'utf8' });
  return out.split('\n').slice(0, -1);
}

const SOURCES = [
  { why: 'an ordinary path stays as it is', source: '/opt/vorne/mcp-server', quoted: false },
  { why: 'a space and a quote', source: "/home/a b/it's here", quoted: true },
  { why: 'shell syntax stays text', source: '/tmp/$(touch x);`id`|"&', quoted: true },
  { why: 'a path with every plain sign', source: 'C:/a_b.c/@v%1+2=3,4-5', quoted: false },
];

describe('copied commands', () => {
  test.each(SOURCES)('$why', ({ source, quoted }) => {
    const run = ['uvx', '--from', source, '--with', 'socksio', 'vorne-ads-mcp'];
    expect(shellWords(runCommand(source))).toEqual(run);
    expect(shellWords(claudeCodeCommand(source))).toEqual(['claude', 'mcp', 'add', 'vorne-ads-mcp', '--', ...run]);
    expect(runCommand(source).includes(`'`)).toBe(quoted);
  });

  test('an ordinary path reads as written', () => {
    expect(claudeCodeCommand('/opt/vorne/mcp-server')).toBe(
      'claude mcp add vorne-ads-mcp -- uvx --from /opt/vorne/mcp-server --with socksio vorne-ads-mcp',
    );
  });
});

describe('the JSON entry', () => {
  test.each(SOURCES)('parses to the entry: $why', ({ source }) => {
    expect(JSON.parse(configEntry(source))).toEqual({
      mcpServers: { 'vorne-ads-mcp': { command: 'uvx', args: ['--from', source, '--with', 'socksio', 'vorne-ads-mcp'] } },
    });
  });

  test('one key a line, two blanks a level, the array on its key\'s line', () => {
    expect(configEntry('/opt/s')).toBe(
      [
        '{',
        '  "mcpServers": {',
        '    "vorne-ads-mcp": {',
        '      "command": "uvx",',
        '      "args": ["--from", "/opt/s", "--with", "socksio", "vorne-ads-mcp"]',
        '    }',
        '  }',
        '}',
      ].join('\n'),
    );
  });
});

test.each([
  { why: 'the password goes, the user stays', url: 'http://bob:s3cret@127.0.0.1:8080', shown: 'http://bob:***@127.0.0.1:8080' },
  { why: 'an @ in the password', url: 'socks5://bob:p@ss@10.0.0.1:1080', shown: 'socks5://bob:***@10.0.0.1:1080' },
  { why: 'a user without a password', url: 'http://bob@127.0.0.1:8080', shown: 'http://bob@127.0.0.1:8080' },
  { why: 'no credentials', url: 'http://127.0.0.1:8080', shown: 'http://127.0.0.1:8080' },
  { why: 'an empty password is still hidden', url: 'http://bob:@h:1', shown: 'http://bob:***@h:1' },
])('proxy address: $why', ({ url, shown }) => {
  expect(maskedProxyUrl(url)).toBe(shown);
});
