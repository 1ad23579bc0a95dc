import Root from './badge.svelte';

export { Root, Root as Badge };
export { badgeVariants, type BadgeProps, type BadgeVariant } from './badge-variants.js';
