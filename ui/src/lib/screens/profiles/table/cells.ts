// Texts of the table's cells that need more than a field.

import type { ProxyCheckResult } from '$lib/bindings';
import { timezoneOf, utcOffset, type ProfileRow } from './rows';

// Offsets are those of the moment the interface loaded.
const LOADED_AT = new Date();
const offsets = new Map<string, string>();

export function offsetOf(zone: string): string {
  let offset = offsets.get(zone);
  if (offset === undefined) {
    offset = utcOffset(zone, LOADED_AT);
    offsets.set(zone, offset);
  }
  return offset;
}

export function zoneCell(row: ProfileRow): { zone: string; offset: string; auto: boolean } | null {
  const zone = timezoneOf(row);
  if (zone === null) return null;
  return { zone, offset: offsetOf(zone), auto: !row.timezone };
}

// What a cell shows of a long text, notes say: the cell has one line, and laying out megabytes of text
// for it takes the browser many seconds. The whole text is in the editor and the notes dialog.
export const CELL_TEXT_MAX = 1000;
export const cellText = (text: string): string => (text.length > CELL_TEXT_MAX ? `${text.slice(0, CELL_TEXT_MAX)}…` : text);

export function checkPlace(result: ProxyCheckResult): string {
  const named = [result.country, result.city].filter((v): v is string => !!v);
  if (named.length > 0) return named.join(', ');
  return result.country_code || '—';
}

// The copy button's hint lines for a successful check, only those the answer has.
export function checkHint(result: ProxyCheckResult): { label: string; value: string }[] {
  const lines: { label: string; value: string }[] = [];
  if (result.isp) lines.push({ label: 'ISP', value: result.isp });
  if (result.org && result.org !== result.isp) lines.push({ label: 'Org', value: result.org });
  if (result.asn !== null && result.asn !== undefined) lines.push({ label: 'ASN', value: `AS${result.asn}` });
  if (result.timezone) lines.push({ label: 'Timezone', value: result.timezone });
  return lines;
}

export const MAX_CHIPS = 3;
