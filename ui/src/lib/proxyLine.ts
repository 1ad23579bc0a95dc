// The one-line proxy notation: [scheme://] connection [rotation link], where
// the connection is user:pass@host:port, host:port or host:port:user:pass and
// the rotation link follows a tab or a ":" that starts "http(s)://".
import type { ProxyInput } from './bindings';

export type ProxyLineScheme = 'http' | 'https' | 'socks5';

export type ParsedProxyLine = {
  /** null when the line had no prefix: the caller applies its own default. */
  scheme: ProxyLineScheme | null;
  host: string;
  port: number;
  username: string;
  password: string;
  rotateUrl?: string;
};

const SCHEME_PREFIX = /^(https?|socks5h?|socks4|socks):\/\//i;
const ROTATION_AFTER_COLON = /:(?=https?:\/\/.)/is;

function schemeOfWord(word: string): ProxyLineScheme {
  const w = word.toLowerCase();
  return w === 'http' || w === 'https' ? w : 'socks5';
}

export function proxyLineScheme(line: string): ProxyLineScheme | null {
  const m = SCHEME_PREFIX.exec(line.trim());
  return m ? schemeOfWord(m[1]) : null;
}

function checkPort(text: string): number {
  const digits = text.trim();
  // Only the digits are quoted: in host:port:user:pass order a misplaced field
  // here may well be the password.
  if (!/^[0-9]+$/.test(digits)) throw new Error('Invalid port (expected 1-65535)');
  const port = Number.parseInt(digits, 10);
  if (port < 1 || port > 65535) throw new Error(`Invalid port "${text}" (expected 1-65535)`);
  return port;
}

function splitRotation(text: string): { connection: string; rotateUrl: string } {
  const tab = text.indexOf('\t');
  if (tab >= 0) return { connection: text.slice(0, tab).trim(), rotateUrl: text.slice(tab + 1).trim() };
  const colon = ROTATION_AFTER_COLON.exec(text);
  if (colon) return { connection: text.slice(0, colon.index), rotateUrl: text.slice(colon.index + 1) };
  return { connection: text, rotateUrl: '' };
}

/** One line to connection fields; null for a blank line; throws an Error with the display message. */
export function parseProxyLine(line: string): ParsedProxyLine | null {
  let text = line.trim();
  if (text === '') return null;

  let scheme: ProxyLineScheme | null = null;
  const prefix = SCHEME_PREFIX.exec(text);
  if (prefix) {
    scheme = schemeOfWord(prefix[1]);
    text = text.slice(prefix[0].length);
  }

  const { connection, rotateUrl } = splitRotation(text);
  let host: string;
  let port: number;
  let username = '';
  let password = '';

  const at = connection.lastIndexOf('@');
  if (at >= 0) {
    const credentials = connection.slice(0, at);
    const address = connection.slice(at + 1);
    const colon = credentials.indexOf(':');
    if (colon < 0) throw new Error('Expected user:pass@host:port');
    username = credentials.slice(0, colon);
    password = credentials.slice(colon + 1);
    const portColon = address.lastIndexOf(':');
    if (portColon < 0) throw new Error('Expected user:pass@host:port');
    host = address.slice(0, portColon);
    port = checkPort(address.slice(portColon + 1));
  } else {
    const pieces = connection.split(':');
    if (pieces.length !== 2 && pieces.length !== 4) {
      throw new Error('Expected user:pass@host:port or host:port:user:pass');
    }
    host = pieces[0];
    port = checkPort(pieces[1]);
    if (pieces.length === 4) {
      username = pieces[2];
      password = pieces[3];
    }
  }
  if (host === '') throw new Error('Proxy host is empty');

  const parsed: ParsedProxyLine = { scheme, host, port, username, password };
  if (rotateUrl !== '') parsed.rotateUrl = rotateUrl;
  return parsed;
}

/** `line` with the user name and password of its connection replaced by `mask`, wherever the line has
 *  the shape of a proxy line, read or refused by the parser (the port unchecked or missing, so a mistyped
 *  line still hides them); any other text, and a refused one with white space in its connection, comes
 *  back as it was. The rotation link is left as written. */
function readsAsProxyLine(line: string): boolean {
  try {
    return parseProxyLine(line) !== null;
  } catch {
    return false;
  }
}

export function maskProxyCredentials(line: string, mask = '•••'): string {
  const text = line.trim();
  const prefix = SCHEME_PREFIX.exec(text)?.[0] ?? '';
  const rest = text.slice(prefix.length);
  const { connection } = splitRotation(rest);
  // A note or a name with spaces is no proxy line, unless the parser reads it as one: then its password
  // is a password, spaces and all.
  if (/\s/.test(connection) && !readsAsProxyLine(line)) return line;
  const hide = (part: string) => (part === '' ? '' : mask);
  const at = connection.lastIndexOf('@');
  const colon = connection.indexOf(':');
  const address = connection.slice(at + 1);
  const pieces = connection.split(':');
  // An "@" may also sit in the user name or password of host:port:user:pass, never in its host or port.
  const fourPieces = pieces.length === 4 && !/@/.test(pieces[0] + pieces[1]);
  const isPort = (part: string) => /^[0-9]+$/.test(part);
  const portColon = address.lastIndexOf(':');
  // user:pass@host[:port]. When both forms fit, the one whose port is a number wins, and the "@" form
  // without a port is the last resort.
  const atForm =
    at >= 0 &&
    colon >= 0 &&
    colon < at &&
    address !== '' &&
    (portColon < 0 ? !fourPieces : isPort(address.slice(portColon + 1)) || !(fourPieces && isPort(pieces[1])));
  let masked: string;
  if (atForm) masked = `${hide(connection.slice(0, colon))}:${hide(connection.slice(colon + 1, at))}${connection.slice(at)}`;
  else if (fourPieces) masked = [pieces[0], pieces[1], hide(pieces[2]), hide(pieces[3])].join(':');
  else return line;
  // The connection is the rest's first text after any white space, so its first occurrence is its place.
  const start = rest.indexOf(connection);
  return prefix + rest.slice(0, start) + masked + rest.slice(start + connection.length);
}

export type ProxyLineFields = {
  host?: string | null;
  port?: number | null;
  username?: string | null;
  password?: string | null;
};

/** A stored proxy as a line, without its scheme and rotation link. */
export function formatProxyLine(proxy: ProxyLineFields): string {
  if (!proxy.host) return '';
  const address = `${proxy.host}:${proxy.port ?? ''}`;
  const username = proxy.username ?? '';
  const password = proxy.password ?? '';
  return username !== '' || password !== '' ? `${username}:${password}@${address}` : address;
}

export function toProxyInput(parsed: ParsedProxyLine, defaultScheme: string, country?: string | null): ProxyInput {
  return {
    name: `${parsed.host}:${parsed.port}`,
    scheme: parsed.scheme ?? defaultScheme,
    host: parsed.host,
    port: parsed.port,
    username: parsed.username === '' ? null : parsed.username,
    password: parsed.password === '' ? null : parsed.password,
    rotate_url: parsed.rotateUrl ? parsed.rotateUrl : null,
    country: country ? country : null,
  };
}
