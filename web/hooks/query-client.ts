// The page-wide query cache: no automatic retries, fresh for 30 s, dropped
// 30 min after the last user leaves.
import { QueryClient } from "@tanstack/react-query";
import { queryKeys } from "./query-keys";

/**
 * Families keyed by the JSON text of the board's dashboard input: each sync
 * that changes the board makes a new key, and the old one is never asked for
 * again. They go as soon as nothing shows them, or a day of syncs would keep
 * a copy of the board per sync for half an hour.
 */
export const boardValueKeyedFamilies = [queryKeys.aiTurnVerdictsFamily(), queryKeys.aiDashboardFamily()] as const;

export function createQueryClient(): QueryClient {
  const client = new QueryClient({
    defaultOptions: {
      queries: { retry: false, staleTime: 30_000, gcTime: 1_800_000 },
      mutations: { retry: false },
    },
  });
  for (const family of boardValueKeyedFamilies) client.setQueryDefaults(family, { gcTime: 0 });
  return client;
}

export const queryClient = createQueryClient();
