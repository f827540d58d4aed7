// The address tests open for a pull request, as the router reads it back.
// Pull-request ids ("github:owner~repo:12") in the address: every reserved
// character escaped, ":" and "~" included, so the address reads back as the id.
export function pullRequestPath(pullRequestId: string): string {
  return `/pull-requests/${encodeURIComponent(pullRequestId).replace(/~/g, "%7E")}`;
}
