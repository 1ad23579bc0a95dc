import Root from './button.svelte';

export { Root, Root as Button };
export { buttonVariants, type ButtonProps, type ButtonSize, type ButtonVariant } from './button-variants.js';
