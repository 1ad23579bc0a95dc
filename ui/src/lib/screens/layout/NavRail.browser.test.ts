import '../../../app.css';
import { expect, test } from 'vitest';
import { render } from 'vitest-browser-svelte';
import NavRail from './NavRail.svelte';

const activeItems = () =>
  [...document.querySelectorAll('nav a[aria-current="page"]')].map((a) => a.textContent?.trim());

test.each([
  { path: '/', active: ['Profiles'], why: 'Profiles is the root only' },
  { path: '/proxies', active: ['Proxies'], why: 'an item for its own path' },
  { path: '/mcp/', active: ['MCP'], why: 'a trailing slash is the same screen' },
  { path: '/settings', active: ['Settings'], why: 'only Settings, never Profiles as well' },
  { path: '/settings/advanced', active: ['Settings'], why: 'a path below an item' },
  { path: '/proxiesx', active: [], why: 'a longer name is an unknown path' },
  { path: '/nowhere', active: [], why: 'an unknown path marks nothing' },
])('$path: $why', async ({ path, active }) => {
  await render(NavRail, { pathname: path });
  expect(activeItems()).toEqual(active);
  const links = [...document.querySelectorAll('nav a')].map((a) => [a.textContent?.trim(), a.getAttribute('href')]);
  expect(links).toEqual([
    ['Profiles', '/'],
    ['Proxies', '/proxies'],
    ['MCP', '/mcp'],
    ['Settings', '/settings'],
  ]);
});
