// The page-wide word that a statement met a damaged database file after the
// open: the frame shows it on every view until the user starts anew.

type Listener = () => void;

let damage: string | undefined;
const listeners = new Set<Listener>();

/** Records the sentence (the first one stays) and tells the frame. */
export function reportStoreDamage(sentence: string): void {
  if (damage !== undefined) return;
  damage = sentence;
  for (const listener of listeners) listener();
}

/** The sentence, or undefined while no statement met damage. */
export function storeDamage(): string | undefined {
  return damage;
}

export function onStoreDamage(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
