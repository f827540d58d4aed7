import { describe, expect, it } from "vitest";
import { z } from "zod";
import { createGithubClient } from "../github/client";
import { reviewThreadsDocument } from "../github/facts/documents";
import { factsNodeSchema, graphqlAnswerSchema } from "../github/facts/schema";
import { createFakeGithub, fakeIssueComment, fakeReview, fakeThread, fakeTime } from "../github/testing/fake-github";
import { answerSchema } from "../github/host-fetch";
import { restPullRequestItemSchema, searchAnswerSchema, searchItemSchema } from "../github/listing";
import { executeResultSchema } from "../store/host-database";
import { compileSchema } from "./compiled-schema";

// Both copies hold the same own keys in the same order, with the same
// prototype at every level (an assigned "__proto__" would replace one).
function expectSameCopy(ours: unknown, zods: unknown, path: string) {
  if (typeof zods !== "object" || zods === null) {
    expect(ours, path).toBe(zods);
    return;
  }
  expect(typeof ours, path).toBe("object");
  const object = ours as object;
  expect(Object.getPrototypeOf(object), path).toBe(Object.getPrototypeOf(zods));
  expect(Reflect.ownKeys(object), path).toEqual(Reflect.ownKeys(zods));
  for (const key of Reflect.ownKeys(zods)) {
    expectSameCopy(Reflect.get(object, key), Reflect.get(zods, key), `${path}.${String(key)}`);
  }
}

// The compiled check must answer exactly as zod does: the same verdict and,
// on success, the same copy (keys, their order, stripped extras).
function expectSameAsZod(schema: z.ZodType, value: unknown) {
  const ours = compileSchema(schema).safeParse(value);
  const zods = schema.safeParse(value);
  expect(ours.success).toBe(zods.success);
  if (ours.success && zods.success) {
    expect(ours.data).toStrictEqual(zods.data);
    expect(JSON.stringify(ours.data)).toBe(JSON.stringify(zods.data));
    expectSameCopy(ours.data, zods.data, "data");
  }
}

// The schemas the app compiles, with answers a hostile server could send:
// JSON.parse makes "__proto__" an own key, which a copy must not assign.
const hostileAnswers: [string, z.ZodType, string][] = [
  ["a listed pull request", restPullRequestItemSchema, `{"number":1,"__proto__":{"updated_at":{"x":1}}}`],
  [
    "a listed pull request with its time",
    restPullRequestItemSchema,
    `{"number":1,"updated_at":"2024-01-01T00:00:00Z","__proto__":{"number":"x","extra":2}}`,
  ],
  [
    "a listed pull request naming Object's methods",
    restPullRequestItemSchema,
    `{"number":1,"constructor":{"prototype":{"a":1}},"toString":"x","hasOwnProperty":1,"valueOf":null}`,
  ],
  ["a listed pull request whose prototype is null", restPullRequestItemSchema, `{"__proto__":null,"number":3}`],
  ["a search item", searchItemSchema, `{"number":2,"repository_url":"r","__proto__":{"pull_request":{}}}`],
  ["a search answer", searchAnswerSchema, `{"__proto__":{"items":[1]}}`],
  ["a search answer's item", searchAnswerSchema, `{"items":[{"__proto__":{"number":1}}],"total_count":1}`],
  ["a GraphQL answer's data", graphqlAnswerSchema, `{"data":{"__proto__":{"pr0":{"number":1}},"pr1":null}}`],
  ["a GraphQL answer", graphqlAnswerSchema, `{"__proto__":{"data":{"pr0":{}}},"errors":null}`],
  ["a GraphQL data key of the wrong kind", graphqlAnswerSchema, `{"data":{"constructor":1,"toString":[]}}`],
  ["a GraphQL error list", graphqlAnswerSchema, `{"errors":[{"__proto__":{"path":["x"]}}]}`],
  [
    "a host answer's headers and body",
    answerSchema,
    `{"status":200,"headers":{"__proto__":{"link":"x"},"etag":"e"},"json":{"__proto__":{"a":1}}}`,
  ],
  ["a host answer whose headers hide a bad value", answerSchema, `{"status":200,"headers":{"__proto__":1}}`],
  ["a host answer with a hostile status", answerSchema, `{"__proto__":{"status":200},"headers":{}}`],
  ["an execute result", executeResultSchema, `{"rowsAffected":1,"__proto__":{"lastInsertId":5}}`],
  ["a facts node", factsNodeSchema, `{"__proto__":{"number":1,"title":"x"}}`],
];

const sample = z.object({
  name: z.string().nullish(),
  count: z.number().int(),
  ratio: z.number().optional(),
  flag: z.boolean().nullable(),
  tags: z.array(z.string()).nullish(),
  headers: z.record(z.string(), z.string()),
  id: z.union([z.number(), z.string()]).nullish(),
  any: z.unknown().optional(),
  loose: z.looseObject({ login: z.string() }).optional(),
  short: z.string().min(2).optional(),
});

describe("compileSchema", () => {
  it.each([
    ["a full value", { name: "a", count: 1, ratio: 0.5, flag: true, tags: ["x"], headers: { a: "b" }, id: 3 }],
    ["extra keys, stripped", { count: 1, flag: null, headers: {}, extra: 1, more: { deep: true } }],
    ["a key held as undefined", { name: undefined, count: 1, flag: false, headers: {} }],
    [
      "a loose object's extras, kept in order",
      { count: 1, flag: null, headers: {}, loose: { b: 1, login: "x", a: 2 } },
    ],
    ["a part zod checks itself", { count: 1, flag: null, headers: {}, short: "abc" }],
    ["that part failing", { count: 1, flag: null, headers: {}, short: "a" }],
    ["a fractional count", { count: 1.5, flag: null, headers: {} }],
    ["an unsafe count", { count: 2 ** 53, flag: null, headers: {} }],
    ["an infinite ratio", { count: 1, ratio: Infinity, flag: null, headers: {} }],
    ["NaN", { count: 1, ratio: Number.NaN, flag: null, headers: {} }],
    ["a missing required flag", { count: 1, headers: {} }],
    ["a number for a string", { name: 1, count: 1, flag: null, headers: {} }],
    ["an array for an object", []],
    ["null", null],
    ["a date as the record", { count: 1, flag: null, headers: new Date(0) }],
    ["a record value of the wrong kind", { count: 1, flag: null, headers: { a: 1 } }],
    ["a union miss", { count: 1, flag: null, headers: {}, id: true }],
    ["a bad array element", { count: 1, flag: null, headers: {}, tags: ["x", 2] }],
    ["anything in unknown", { count: 1, flag: null, headers: {}, any: [{ a: 1 }] }],
  ])("answers as zod for %s", (_name, value) => {
    expectSameAsZod(sample, value);
  });

  it.each(hostileAnswers)("answers as zod for %s from a hostile server", (_name, schema, text) => {
    expectSameAsZod(schema, JSON.parse(text));
  });

  it("never lets an answer's own __proto__ key stand in for a field", () => {
    const item = compileSchema(restPullRequestItemSchema).safeParse(
      JSON.parse(`{"number":1,"__proto__":{"updated_at":{"x":1}}}`),
    );
    expect(item).toEqual({ success: true, data: { number: 1 } });
    expect(item.success && item.data.updated_at).toBeUndefined();
    const answer = compileSchema(graphqlAnswerSchema).safeParse(JSON.parse(`{"data":{"__proto__":{"pr0":{}}}}`));
    expect(answer.success && answer.data.data?.pr0).toBeUndefined();
  });

  it("answers as zod for a real facts node and thousands of damaged copies of it", async () => {
    const fake = createFakeGithub();
    fake.addPullRequest("acme/app", {
      requestedReviewers: ["bob"],
      reviewRequestEvents: [{ login: "bob", createdAt: fakeTime(1) }],
      labels: [{ name: "needs-review", color: "fbca04", description: null }],
      reviews: [fakeReview({ author: "carol", state: "COMMENTED", submittedAt: fakeTime(2) })],
      comments: [fakeIssueComment({ author: "dave", createdAt: fakeTime(3) })],
      threads: [fakeThread({ comments: [{ author: "carol" }, { author: "alice" }] })],
      rollupState: "SUCCESS",
      checks: [
        {
          kind: "CheckRun",
          nodeId: "CR_1",
          name: "ci",
          status: "COMPLETED",
          conclusion: "SUCCESS",
          startedAt: fakeTime(1),
          completedAt: fakeTime(2),
          detailsUrl: null,
          appSlug: "github-actions",
        },
      ],
    });
    const client = createGithubClient({ token: fake.token }, fake.transport());
    const response = await client.request("POST /graphql", {
      query: reviewThreadsDocument,
      variables: { owner: "acme", name: "app", number: 1, cursor: null },
    });
    expectSameAsZod(graphqlAnswerSchema, response.data);
    const node = (response.data as { data: { repository: { pullRequest: unknown } } }).data.repository.pullRequest;
    expectSameAsZod(factsNodeSchema, node);
    expect(compileSchema(factsNodeSchema).safeParse(node).success).toBe(true);

    // Each copy has one place replaced by another kind of value, or dropped.
    const paths: (string | number)[][] = [];
    const walk = (value: unknown, path: (string | number)[]) => {
      if (typeof value !== "object" || value === null) return;
      const entries: [string | number, unknown][] = Array.isArray(value)
        ? value.map((item, index) => [index, item])
        : Object.entries(value);
      for (const [key, item] of entries) {
        paths.push([...path, key]);
        walk(item, [...path, key]);
      }
    };
    walk(node, []);
    expect(paths.length).toBeGreaterThan(100);
    const replacements: unknown[] = [null, undefined, 0, 1.5, "", "x", true, [], {}, [null], { extra: 1 }];
    let failures = 0;
    for (const path of paths) {
      for (const replacement of replacements) {
        const copy = structuredClone(node);
        let parent = copy as Record<string | number, unknown>;
        for (const key of path.slice(0, -1)) parent = parent[key] as Record<string | number, unknown>;
        const key = path.at(-1) as string | number;
        if (replacement === undefined && !Array.isArray(parent)) delete parent[key];
        else parent[key] = replacement;
        if (!factsNodeSchema.safeParse(copy).success) failures += 1;
        expectSameAsZod(factsNodeSchema, copy);
      }
    }
    // Damage that zod refuses is among the copies, not only damage it lets through.
    expect(failures).toBeGreaterThan(100);
  });
});
