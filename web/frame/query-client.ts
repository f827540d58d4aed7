// The page-wide query cache: no automatic retries, fresh for 30 s, dropped
// 30 min after the last user leaves.
import { QueryClient } from "@tanstack/react-query";

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: false, staleTime: 30_000, gcTime: 1_800_000 },
      mutations: { retry: false },
    },
  });
}

export const queryClient = createQueryClient();
