import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/** Joins class values in order; a later utility class replaces an earlier one of the same kind. */
export function mergeClasses(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}

/** Props of a part that exposes its element as a bindable `ref`. */
export type WithElementRef<T, E extends HTMLElement = HTMLElement> = T & { ref?: E | null };

/** Props without the default content slot, for parts that draw their own content. */
export type WithoutChildren<T> = T extends { children?: unknown } ? Omit<T, 'children'> : T;

/** Props without the kit's `child` render delegation, for parts that must render their own element. */
export type WithoutChild<T> = T extends { child?: unknown } ? Omit<T, 'child'> : T;

export type WithoutChildrenOrChild<T> = WithoutChildren<WithoutChild<T>>;
