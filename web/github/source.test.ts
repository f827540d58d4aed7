import { describe, expect, it } from "vitest";
import { createPullRequestSource } from "./source";
import { createFakeGithub, fakeReview, type FakeGithub } from "./testing/fake-github";

function sourceFor(fake: FakeGithub, repositories = ["acme/app"]) {
  return createPullRequestSource({ token: fake.token, repositories, transport: fake.transport() });
}

describe("createPullRequestSource", () => {
  it("asks GitHub whose token it holds", async () => {
    const fake = createFakeGithub({ viewerLogin: "octo" });
    await expect(sourceFor(fake).getViewerLogin()).resolves.toBe("octo");
  });

  it.each([
    ["a repository that is not watched", "other/app"],
    ["a watched repository in another letter case", "Acme/App"],
  ])("answers nothing for %s, without a request", async (_name, repository) => {
    const fake = createFakeGithub();
    fake.addPullRequest("acme/app");
    fake.addPullRequest("other/app");
    const source = sourceFor(fake);
    await expect(source.getPullRequest({ repository, number: 1 })).resolves.toBeUndefined();
    await expect(source.listPullRequestChangedFiles({ repository, number: 1 })).resolves.toBeUndefined();
    expect(fake.requests).toHaveLength(0);
  });

  it("fetches one pull request with its review bodies", async () => {
    const fake = createFakeGithub();
    fake.addPullRequest("acme/app", { reviews: Array.from({ length: 101 }, () => fakeReview({ body: "Looks fine" })) });
    const snapshot = await sourceFor(fake).getPullRequest({ repository: "acme/app", number: 1 });
    expect(snapshot?.reviews).toHaveLength(101);
    expect(snapshot?.reviews[0]?.body).toBe("Looks fine");
  });

  it("lists at most 300 changed files, in GitHub's order", async () => {
    const fake = createFakeGithub();
    fake.addPullRequest("acme/app", {
      files: Array.from({ length: 450 }, (_, index) => ({
        filename: `src/file-${index}.ts`,
        status: index === 0 ? "" : "added",
        additions: index,
        deletions: 0,
        ...(index === 1 ? {} : { patch: `@@ -0,0 +1 @@\n+line ${index}` }),
      })),
    });
    const files = await sourceFor(fake).listPullRequestChangedFiles({ repository: "acme/app", number: 1 });
    expect(files).toHaveLength(300);
    expect(files?.[0]).toEqual({
      path: "src/file-0.ts",
      status: "modified",
      additions: 0,
      deletions: 0,
      patch: "@@ -0,0 +1 @@\n+line 0",
    });
    expect(files?.[1]).not.toHaveProperty("patch");
    expect(files?.[299]?.path).toBe("src/file-299.ts");
    expect(fake.requestsTo({ path: "/repos/acme/app/pulls/1/files" })).toHaveLength(3);
  });

  it("answers nothing for the changed files of a pull request GitHub does not know, and fails otherwise", async () => {
    const fake = createFakeGithub();
    fake.addRepository("acme/app");
    const source = sourceFor(fake);
    await expect(source.listPullRequestChangedFiles({ repository: "acme/app", number: 4 })).resolves.toBeUndefined();
    fake.addPullRequest("acme/app", { number: 5 });
    fake.inject({ path: "/repos/acme/app/pulls/5/files" }, { kind: "status", status: 500 }, 4);
    await expect(source.listPullRequestChangedFiles({ repository: "acme/app", number: 5 })).rejects.toMatchObject({
      status: 500,
    });
  });
});
