import type { Component } from 'svelte';
import GlobeIcon from '@lucide/svelte/icons/globe';
import PlugIcon from '@lucide/svelte/icons/plug';
import SettingsIcon from '@lucide/svelte/icons/settings';
import UsersIcon from '@lucide/svelte/icons/users';

export type NavItem = { label: string; path: string; icon: Component };

export const NAV_ITEMS: NavItem[] = [
  { label: 'Profiles', path: '/', icon: UsersIcon },
  { label: 'Proxies', path: '/proxies', icon: GlobeIcon },
  { label: 'MCP', path: '/mcp', icon: PlugIcon },
  { label: 'Settings', path: '/settings', icon: SettingsIcon },
];

// "/" only for itself; another item for its path and what lies below it, never for a longer name
// that merely begins with it ("/proxiesx" is an unknown path, not Proxies).
export function isActive(itemPath: string, currentPath: string): boolean {
  if (itemPath === '/') return currentPath === '/';
  return currentPath === itemPath || currentPath.startsWith(`${itemPath}/`);
}

// The route the analytics event names: the destination's route id, "unknown" for the error view.
export function trackedRoute(routeId: string | null | undefined): string {
  return routeId ?? 'unknown';
}
