// The benchmark scenario of the GitHub sync: 4 repositories x 200 open pull
// requests, each with a requested reviewer, a label, a review, a comment, a
// thread and a check run.
import { fakeIssueComment, fakeReview, fakeThread, fakeTime, type FakeGithub } from "../web/github/testing/fake-github";

export const benchRepositories = ["acme/api", "acme/web", "acme/cli", "acme/docs"];
export const pullRequestsPerRepository = 200;

export function seedBenchGithub(fake: FakeGithub): void {
  for (const repository of benchRepositories) {
    for (let index = 0; index < pullRequestsPerRepository; index += 1) {
      fake.addPullRequest(repository, {
        createdAt: fakeTime(index),
        updatedAt: fakeTime(10_000 + index),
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
