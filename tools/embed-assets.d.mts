export function assetPathHash(bytes: Uint8Array, seed: number): number;
export function buildPerfectHash(keys: string[]): {
  seeds: number[];
  slots: number[];
  bucketCount: number;
  slotCount: number;
};
export function scriptHashSource(bytes: Uint8Array): string;
export function embed(options: {
  dist?: string;
  out: string;
  name: string;
  extras?: { name: string; file: string }[];
  quality?: number;
}): { entries: number; bodies: number; compressed: number; scripts: number };
