// What the MCP screen offers for copying: the run command, the Claude Code command and the JSON
// entry for MCP clients. The source folder may hold anything, so it is quoted for the shell and
// encoded for JSON rather than pasted in.

export const SERVER_NAME = 'vorne-ads-mcp';

// Words made only of these need no quotes in a POSIX shell.
const PLAIN_WORD = /^[A-Za-z0-9_./:@%+=,-]+$/;

export function shellWord(word: string): string {
  if (PLAIN_WORD.test(word)) return word;
  return `'${word.replaceAll("'", `'\\''`)}'`;
}

export function runCommand(source: string): string {
  return `uvx --from ${shellWord(source)} --with socksio ${SERVER_NAME}`;
}

export function claudeCodeCommand(source: string): string {
  return `claude mcp add ${SERVER_NAME} -- ${runCommand(source)}`;
}

export function configEntry(source: string): string {
  const args = ['--from', source, '--with', 'socksio', SERVER_NAME].map((a) => JSON.stringify(a)).join(', ');
  return [
    '{',
    '  "mcpServers": {',
    `    ${JSON.stringify(SERVER_NAME)}: {`,
    '      "command": "uvx",',
    `      "args": [${args}]`,
    '    }',
    '  }',
    '}',
  ].join('\n');
}

// The agent proxy's address with its password hidden; the user name stays, so the user can tell
// which account a profile goes out through.
export function maskedProxyUrl(url: string): string {
  const schemeEnd = url.indexOf('://');
  const at = url.lastIndexOf('@');
  if (schemeEnd < 0 || at < schemeEnd) return url;
  const userinfo = url.slice(schemeEnd + 3, at);
  const colon = userinfo.indexOf(':');
  if (colon < 0) return url;
  return `${url.slice(0, schemeEnd + 3)}${userinfo.slice(0, colon)}:***${url.slice(at)}`;
}
