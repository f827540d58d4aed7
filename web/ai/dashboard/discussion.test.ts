import { describe, expect, it } from "vitest";
import { inputItem } from "../testing/board-items";
import { createAiTestStore } from "../testing/store";
import { loadDiscussion, withDiscussionExcerpts } from "./discussion";

describe("loadDiscussion", () => {
  it("leaves out reviews without a body and keeps issue comments before review comments at the same time", async () => {
    const store = await createAiTestStore();
    const id = await store.ingest({
      number: 1,
      updatedAt: "2024-05-09T00:00:00Z",
      reviews: [
        { login: "bob", state: "APPROVED", submittedAt: "2024-05-03T00:00:00Z" },
        { login: "bob", state: "COMMENTED", submittedAt: "2024-05-04T00:00:00Z", body: "Nice." },
      ],
      issueComments: [{ id: "IC1", login: "alice", body: "Same time.", createdAt: "2024-05-02T00:00:00Z" }],
      threads: [
        {
          id: "T1",
          is_resolved: false,
          is_outdated: false,
          path: "a.ts",
          line: 3,
          comments: [
            {
              id: "RC1",
              author: { login: "bob" },
              body: "Here.",
              path: "a.ts",
              line: 3,
              created_at: "2024-05-02T00:00:00Z",
            },
          ],
        },
      ],
    });
    expect(await loadDiscussion(store.database, id)).toEqual([
      { actor: "alice", body: "Same time.", occurredAt: "2024-05-02T00:00:00Z", source: "issue_comment" },
      {
        actor: "bob",
        body: "Here.",
        occurredAt: "2024-05-02T00:00:00Z",
        source: "review_comment",
        filePath: "a.ts",
        line: 3,
      },
      { actor: "bob", body: "Nice.", occurredAt: "2024-05-04T00:00:00Z", source: "review" },
    ]);
  });

  it("gives every input item the five newest excerpts, oldest first, and leaves the rest unchanged", async () => {
    const store = await createAiTestStore();
    const id = await store.ingest({
      number: 1,
      updatedAt: "2024-05-09T00:00:00Z",
      issueComments: Array.from({ length: 7 }, (_, index) => ({
        id: `IC${index}`,
        login: "alice",
        body: `c${index}`,
        createdAt: `2024-05-0${index + 1}T00:00:00Z`,
      })),
    });
    const input = {
      metrics: {
        openReviewCount: 2,
        repositoryCount: 1,
        yourMoveCount: 0,
        waitingOnAuthorCount: 0,
        stalledCount: 0,
        omittedCount: 0,
      },
      items: [inputItem({ id }), inputItem({ number: 2 })],
    };
    const extended = await withDiscussionExcerpts(store.database, input);
    expect(extended.items[0]!.discussionExcerpts!.map((excerpt) => excerpt.body)).toEqual([
      "c2",
      "c3",
      "c4",
      "c5",
      "c6",
    ]);
    expect(extended.items[1]!.discussionExcerpts).toEqual([]);
    expect(input.items[0]!.discussionExcerpts).toBeUndefined();
    expect({ ...extended.items[0], discussionExcerpts: undefined }).toEqual({
      ...input.items[0],
      discussionExcerpts: undefined,
    });
  });
});
