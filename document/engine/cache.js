// SPDX-License-Identifier: GPL-3.0-or-later
// The rule both generator caches (distortion curves, reverb impulses) keep.

/** Entries each generator cache holds before dropping its earliest. */
export const CACHE_LIMIT = 10;

/**
 * Adds `key` at the back of an insertion-ordered cache, dropping the front
 * past the limit, and returns `value`. A lookup that hits never moves an
 * entry, so the front is always the entry added earliest.
 */
export function cacheAdd(cache, key, value) {
  cache.set(key, value);
  if (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value);
  return value;
}
