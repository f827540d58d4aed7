// The benchmark scenario of the GitHub sync: by default 4 repositories x 200
// open pull requests, each with a requested reviewer, a label, a review, a
// comment, a thread and a check run. BENCH_REPOS (up to 8) and BENCH_PRS change
// the shape; pull requests beyond the listing's 200 open ones per repository
// are closed within the last day, of which the listing takes its 20 most
// recent: 8 x 400 lists 8 x 220 = 1,760.
import { openCap, closedCap } from "../web/github/listing";
import { fakeIssueComment, fakeReview, fakeThread, fakeTime, type FakeGithub } from "../web/github/testing/fake-github";

const repositoryNames = ["acme/api", "acme/web", "acme/cli", "acme/docs", "acme/ops", "acme/ios", "acme/db", "acme/ui"];

export const benchRepositories = repositoryNames.slice(0, Number(process.env.BENCH_REPOS ?? 4));
export const pullRequestsPerRepository = Number(process.env.BENCH_PRS ?? 200);

/** How many pull requests the listing of one repository brings. */
export const listedPerRepository =
  Math.min(pullRequestsPerRepository, openCap) + Math.min(Math.max(pullRequestsPerRepository - openCap, 0), closedCap);

export const listedPullRequests = benchRepositories.length * listedPerRepository;

export function seedBenchGithub(fake: FakeGithub, repositories: readonly string[] = benchRepositories): void {
  const recent = Date.now() - 3_600_000;
  for (const repository of repositories) {
    for (let index = 0; index < pullRequestsPerRepository; index += 1) {
      const open = index < openCap;
      fake.addPullRequest(repository, {
        createdAt: fakeTime(index),
        updatedAt: open ? fakeTime(10_000 + index) : new Date(recent - index * 1000).toISOString(),
        ...(open ? {} : { state: "CLOSED" as const }),
        requestedReviewers: ["bob"],
        reviewRequestEvents: [{ login: "bob", createdAt: fakeTime(index + 1) }],
        labels: [{ name: "needs-review", color: "fbca04", description: null }],
        reviews: [fakeReview({ author: "carol", state: "COMMENTED", submittedAt: fakeTime(index + 2) })],
        comments: [fakeIssueComment({ author: "dave", createdAt: fakeTime(index + 3) })],
        threads: [fakeThread({ comments: [{ author: "carol" }, { author: "alice" }] })],
        rollupState: "SUCCESS",
        checks: [
          {
            kind: "CheckRun",
            nodeId: `CR_${repository}_${index}`,
            name: "ci",
            status: "COMPLETED",
            conclusion: "SUCCESS",
            startedAt: fakeTime(index + 1),
            completedAt: fakeTime(index + 2),
            detailsUrl: null,
            appSlug: "github-actions",
          },
        ],
      });
    }
  }
}
