// Every GraphQL document the client sends, checked against GitHub's public
// schema: a field or argument GitHub does not have fails here, not in the app.

import { parse, validate } from "graphql";
import { describe, expect, it } from "vitest";
import {
  batchAlias,
  batchedFactsDocument,
  maxBatchSize,
  pullRequestFactsFragment,
  reviewThreadsDocument,
} from "./documents";
import { githubGraphqlSchema } from "../testing/fake-github-graphql";

function schemaErrors(document: string): string[] {
  return validate(githubGraphqlSchema(), parse(document)).map((error) => error.message);
}

const lookups = Array.from({ length: maxBatchSize }, (_, index) => ({
  owner: index % 2 === 0 ? "acme" : "Other.Org-2",
  name: `repo_${index}.js`,
  number: index + 1,
}));

describe("GraphQL documents against GitHub's schema", () => {
  it("ReviewThreads is valid", () => {
    expect(schemaErrors(reviewThreadsDocument)).toEqual([]);
  });

  it.each([1, 2, maxBatchSize])("BatchedFacts with %i pull requests is valid", (size) => {
    const document = batchedFactsDocument(lookups.slice(0, size));
    expect(schemaErrors(document)).toEqual([]);
    const operation = parse(document).definitions[0];
    expect(operation?.kind === "OperationDefinition" && operation.selectionSet.selections.length).toBe(size);
  });

  it("would catch a field GitHub does not have", () => {
    const broken = reviewThreadsDocument.replace("headRefOid", "headRefOid\n  headCommitShaThatDoesNotExist");
    expect(schemaErrors(broken).join("\n")).toMatch(/headCommitShaThatDoesNotExist/);
  });

  it("keeps the fragment's selection of every list bounded", () => {
    // GitHub refuses connections without first/last; validation alone does not.
    for (const connection of ["labels", "assignees", "reviewRequests", "reviews", "comments", "reviewThreads"]) {
      expect(pullRequestFactsFragment).toMatch(new RegExp(`\\b${connection}\\((first|last): \\d+`));
    }
  });
});

describe("batchedFactsDocument", () => {
  it("writes owner and name as string literals and aliases them pr0, pr1, ...", () => {
    const document = batchedFactsDocument([
      { owner: "a", name: "b", number: 7 },
      { owner: 'we"ird', name: "c\\d", number: 9 },
    ]);
    expect(document).toContain(`${batchAlias(0)}: repository(owner: "a", name: "b")`);
    expect(document).toContain(`${batchAlias(1)}: repository(owner: "we\\"ird", name: "c\\\\d")`);
    expect(document).toContain("pullRequest(number: 9)");
    expect(schemaErrors(document)).toEqual([]);
  });

  it.each([[[]], [[...lookups, lookups[0]!]], [[{ owner: "a", name: "b", number: 1.5 }]]])("refuses %j", (input) => {
    expect(() => batchedFactsDocument(input)).toThrow();
  });
});
