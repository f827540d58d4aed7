// The host's SQL plugin refuses transaction statements in a batch; the test
// drivers refuse them the same way.

/** Transaction statements, which a batch refuses: it is a transaction of its own. */
export function controlsTransactions(query: string): boolean {
  const text = query.replace(/^(?:\s|;|--[^\n]*(?:\n|$)|\/\*[\s\S]*?(?:\*\/|$))*/, "");
  return /^(?:begin|commit|end|rollback|savepoint|release)\b/i.test(text);
}

export const transactionInBatchText =
  "a batch runs in a transaction of its own and cannot hold transaction statements.";
