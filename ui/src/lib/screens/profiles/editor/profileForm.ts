// The profile editor's form as plain data, and its reading into what the core stores.

import type { Profile, ProfileInput } from '$lib/bindings';

export const SEED_MIN = 10000;
export const SEED_MAX = 99999;
export const DEFAULT_WINDOW = { w: 1280, h: 800 };
export const WINDOW_MIN = 200;
export const WINDOW_MAX = 10000;

export const TAG_PALETTE = ['#22c55e', '#3b82f6', '#f59e0b', '#ef4444', '#a855f7', '#14b8a6', '#f97316', '#64748b'];

export const PLATFORMS = [
  { value: '', label: 'None' },
  { value: 'facebook', label: 'Facebook' },
  { value: 'google', label: 'Google' },
];

export type ProfileForm = {
  name: string;
  proxyId: number | null;
  timezone: string;
  locale: string;
  userAgent: string;
  seed: number | null;
  realWebrtc: boolean;
  windowW: number | null;
  windowH: number | null;
  notes: string;
  login: string;
  password: string;
  token: string;
  platform: string;
  statusId: number | null;
  tagIds: number[];
};

export function randomSeed(): number {
  return SEED_MIN + Math.floor(Math.random() * (SEED_MAX - SEED_MIN + 1));
}

export function openingForm(profile: Profile | null, tagIds: number[]): ProfileForm {
  if (!profile) {
    return {
      name: '', proxyId: null, timezone: 'auto', locale: 'auto', userAgent: '', seed: randomSeed(), realWebrtc: true,
      windowW: DEFAULT_WINDOW.w, windowH: DEFAULT_WINDOW.h, notes: '', login: '', password: '', token: '', platform: '',
      statusId: null, tagIds: [],
    }; // prettier-ignore
  }
  return {
    name: profile.name,
    proxyId: profile.proxy_id,
    timezone: profile.timezone ?? 'auto',
    locale: profile.locale ?? 'auto',
    userAgent: profile.user_agent ?? '',
    seed: profile.fingerprint_seed,
    realWebrtc: profile.webrtc_mode !== 'disabled',
    windowW: profile.window_w,
    windowH: profile.window_h,
    notes: profile.notes ?? '',
    login: profile.account_login ?? '',
    password: profile.account_password ?? '',
    token: profile.account_token ?? '',
    platform: profile.account_platform ?? '',
    statusId: profile.status_id,
    tagIds: [...tagIds],
  };
}

const isBlank = (v: number | null | undefined) => v === null || v === undefined || Number.isNaN(v);

export function clampSeed(seed: number | null): number | null {
  if (isBlank(seed)) return null;
  return Math.min(SEED_MAX, Math.max(SEED_MIN, Math.round(seed!)));
}

// Sizes reach the engine's command line: whole numbers within what a screen can hold.
export function windowSize(value: number | null, fallback: number): number {
  if (isBlank(value) || value === 0) return fallback;
  return Math.min(WINDOW_MAX, Math.max(WINDOW_MIN, Math.round(value!)));
}

const orNull = (text: string) => (text.trim() === '' ? null : text.trim());

/** The input to save, or the error line's text. */
export function buildProfileInput(form: ProfileForm): ProfileInput | string {
  const name = form.name.trim();
  if (name === '') return 'Name is required.';
  return {
    name,
    proxy_id: form.proxyId,
    timezone: form.timezone === 'auto' ? null : form.timezone,
    locale: form.locale === 'auto' ? null : form.locale,
    user_agent: orNull(form.userAgent),
    fingerprint_seed: clampSeed(form.seed),
    webrtc_mode: form.realWebrtc ? 'real' : 'disabled',
    window_w: windowSize(form.windowW, DEFAULT_WINDOW.w),
    window_h: windowSize(form.windowH, DEFAULT_WINDOW.h),
    notes: orNull(form.notes),
    account_login: orNull(form.login),
    account_password: orNull(form.password),
    account_token: orNull(form.token),
    account_platform: orNull(form.platform),
    status_id: form.statusId,
    tag_ids: [...form.tagIds],
  };
}

export function cookieImportText(cookies: number, origins: number): string {
  const parts: string[] = [];
  if (cookies > 0) parts.push(`${cookies} cookies`);
  if (origins > 0) parts.push(`${origins} localStorage ${origins === 1 ? 'origin' : 'origins'}`);
  return `Imported ${parts.join(' + ')}`;
}
