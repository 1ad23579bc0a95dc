// The option lists of the proxy, timezone and language pickers. The timezone and
// language lists come from the platform's Intl, which differs between engines,
// so they are built once here and only their order is fixed by this code.

import type { Proxy } from '$lib/bindings';
import { countryName } from '$lib/countries';
import { parseCheckResult } from '$lib/proxyCheck';
import { utcOffset } from './table/rows';

export const FALLBACK_TIMEZONES = [
  'UTC',
  'America/New_York',
  'America/Chicago',
  'America/Denver',
  'America/Los_Angeles',
  'America/Sao_Paulo',
  'Europe/London',
  'Europe/Berlin',
  'Europe/Kyiv',
  'Europe/Moscow',
  'Asia/Dubai',
  'Asia/Kolkata',
  'Asia/Shanghai',
  'Asia/Tokyo',
  'Australia/Sydney',
];

export const LANGUAGE_TAGS = [
  'en-US', 'en-GB', 'en-CA', 'en-AU', 'en-NZ', 'en-IE', 'en-ZA', 'en-SG', 'en-PH', 'en-IN', 'en-NG',
  'de-DE', 'de-AT', 'de-CH', 'fr-FR', 'fr-CA', 'fr-BE', 'fr-CH', 'es-ES', 'es-MX', 'es-AR', 'es-CO',
  'es-CL', 'es-PE', 'es-VE', 'es-US', 'pt-BR', 'pt-PT', 'it-IT', 'nl-NL', 'nl-BE', 'sv-SE', 'nb-NO',
  'nn-NO', 'da-DK', 'fi-FI', 'is-IS', 'pl-PL', 'cs-CZ', 'sk-SK', 'ro-RO', 'hu-HU', 'bg-BG', 'uk-UA',
  'ru-RU', 'be-BY', 'hr-HR', 'sr-RS', 'sl-SI', 'et-EE', 'lv-LV', 'lt-LT', 'el-GR', 'he-IL', 'tr-TR',
  'ar-SA', 'ar-AE', 'ar-EG', 'ar-MA', 'ar-IQ', 'fa-IR', 'hi-IN', 'bn-IN', 'ta-IN', 'te-IN', 'mr-IN',
  'ur-PK', 'id-ID', 'th-TH', 'vi-VN', 'ms-MY', 'fil-PH', 'km-KH', 'ja-JP', 'ko-KR', 'zh-CN', 'zh-TW',
  'zh-HK', 'zh-SG', 'ka-GE', 'hy-AM', 'az-AZ', 'kk-KZ', 'uz-UZ', 'sw-KE', 'af-ZA',
]; // prettier-ignore

export const AUTO_LABEL = 'Auto (match proxy)';
export const DIRECT_LABEL = 'No proxy (direct)';

export type TimezoneOption = { id: string; offset: string };
export type LanguageOption = { tag: string; name: string };

export function offsetMinutes(offset: string): number {
  const m = /^([+-])(\d{2}):(\d{2})$/.exec(offset);
  if (!m) return 0;
  const minutes = Number(m[2]) * 60 + Number(m[3]);
  return m[1] === '-' ? -minutes : minutes;
}

const collator = new Intl.Collator();

export function buildTimezoneList(names: readonly string[], when = new Date()): TimezoneOption[] {
  return names
    .map((id) => ({ id, offset: utcOffset(id, when) }))
    .sort((a, b) => offsetMinutes(a.offset) - offsetMinutes(b.offset) || collator.compare(a.id, b.id));
}

export function platformTimezones(): readonly string[] {
  try {
    const names = (Intl as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.('timeZone');
    if (names && names.length > 0) return names;
  } catch {
    // an engine without the list
  }
  return FALLBACK_TIMEZONES;
}

export function computeLanguageName(tag: string): string {
  try {
    return new Intl.DisplayNames(['en'], { type: 'language', languageDisplay: 'standard' }).of(tag) ?? tag;
  } catch {
    return tag;
  }
}

export function buildLanguageList(tags: readonly string[]): LanguageOption[] {
  return tags.map((tag) => ({ tag, name: computeLanguageName(tag) })).sort((a, b) => collator.compare(a.name, b.name));
}

// Made when a picker first needs them, not when the screen's scripts load: the zones' offsets take
// one date format per zone, a tenth of a second of the start.
let timezones: readonly TimezoneOption[] | undefined;
let languages: readonly LanguageOption[] | undefined;
let offsetById: ReadonlyMap<string, string> | undefined;
let nameByTag: ReadonlyMap<string, string> | undefined;

export function timezoneList(): readonly TimezoneOption[] {
  return (timezones ??= buildTimezoneList(platformTimezones()));
}

export function languageList(): readonly LanguageOption[] {
  return (languages ??= buildLanguageList(LANGUAGE_TAGS));
}

export function timezoneOffset(zone: string): string {
  offsetById ??= new Map(timezoneList().map((z) => [z.id, z.offset]));
  return offsetById.get(zone) ?? utcOffset(zone);
}

export function languageName(tag: string): string {
  nameByTag ??= new Map(languageList().map((l) => [l.tag, l.name]));
  return nameByTag.get(tag) ?? computeLanguageName(tag);
}

/** Whether the automatic choice stays listed for the query. */
export function autoShown(query: string): boolean {
  return query === '' || 'auto match proxy'.includes(query);
}

export function directShown(query: string): boolean {
  return query === '' || DIRECT_LABEL.toLowerCase().includes(query) || 'direct'.includes(query);
}

export function filterTimezones(list: readonly TimezoneOption[], query: string): readonly TimezoneOption[] {
  return query === '' ? list : list.filter((z) => z.id.toLowerCase().includes(query));
}

export function filterLanguages(list: readonly LanguageOption[], query: string): readonly LanguageOption[] {
  return query === '' ? list : list.filter((l) => l.tag.toLowerCase().includes(query) || l.name.toLowerCase().includes(query));
}

export function proxyAddress(p: Pick<Proxy, 'scheme' | 'host' | 'port'>): string {
  return `${p.scheme}://${p.host}:${p.port}`;
}

/**
 * A name in two parts for a trigger that cuts it in its middle: the head gives way, the end stays,
 * since the end is what tells look-alike names apart ("Resid… FR #2500"). The end holds the last 12
 * characters, from the first word that starts among them.
 */
export function nameEnds(name: string): { head: string; tail: string } {
  const chars = Array.from(name);
  const cut = Math.max(0, chars.length - 12);
  const space = chars.indexOf(' ', cut);
  const at = space >= 0 && space < chars.length - 1 ? space : cut;
  return { head: chars.slice(0, at).join(''), tail: chars.slice(at).join('') };
}

/** The proxy's last check when it succeeded; a failed or unreadable one counts as none. */
export function lastGoodCheck(p: Proxy): { ip: string | null; country: string | null } | null {
  const result = parseCheckResult(p.last_check_result);
  return result && result.ok ? { ip: result.ip ?? null, country: result.country ?? null } : null;
}

// The store replaces a proxy's record when it changes, so a record's text is built once for every
// picker and every opening of the dialogs.
const searchTextOf = new WeakMap<Proxy, string>();

export function proxySearchText(p: Proxy): string {
  let text = searchTextOf.get(p);
  if (text === undefined) {
    const check = lastGoodCheck(p);
    text = [p.name, p.host, proxyAddress(p), p.country, countryName(p.country), check?.ip, check?.country]
      .filter((item): item is string => !!item)
      .join(' ')
      .toLowerCase();
    searchTextOf.set(p, text);
  }
  return text;
}
