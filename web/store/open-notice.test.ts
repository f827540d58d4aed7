import { describe, expect, it } from "vitest";
import { remadeTablesSentence, setAsideSentence, type SetAsideNotice } from "./open-notice";

const notice: SetAsideNotice = {
  setAsideTo: "/data/lumbrel-damaged-20261217-120005.sqlite",
  cause: "file is not a database",
  file: "/data/lumbrel.sqlite",
  backup: null,
};

describe("the sentence about a set-aside database", () => {
  it.each([
    {
      name: "with a saved token",
      tokenSaved: true,
      backup: null,
      has: ["your GitHub token is still saved"],
      not: ["backup"],
    },
    { name: "without a token", tokenSaved: false, backup: null, has: [], not: ["token", "backup"] },
    {
      name: "with a backup",
      tokenSaved: true,
      backup: "/dl/kestrova-sqlite-backup-20250101000000000.sqlite",
      has: ["copy it to /data/lumbrel.sqlite", "/dl/kestrova-sqlite-backup-20250101000000000.sqlite"],
      not: [],
    },
  ])("names the cause, the kept file and what to enter again, $name", ({ tokenSaved, backup, has, not }) => {
    const sentence = setAsideSentence({ ...notice, backup }, tokenSaved);
    for (const part of [
      "(file is not a database)",
      "kept it as /data/lumbrel-damaged-20261217-120005.sqlite",
      "must be entered again in Settings",
      ...has,
    ]) {
      expect(sentence).toContain(part);
    }
    for (const part of not) expect(sentence).not.toContain(part);
    // One sentence.
    expect(sentence.match(/\.(\s|$)/g)).toEqual(["."]);
  });
});

describe("the sentence about tables the open sequence made anew", () => {
  it.each([
    {
      tables: ["app_settings"],
      has: ["settings table", "enter the repositories, your GitHub username and the API base URL again in Settings"],
      not: ["the next sync fills"],
    },
    {
      tables: ["ai_review_runs", "schema_migrations"],
      has: ["tables ai_review_runs, so Kestrova made them anew", "the next sync fills them again"],
      not: ["settings table", "schema_migrations"],
    },
  ])("names what was lost for $tables", ({ tables, has, not }) => {
    const sentence = remadeTablesSentence(tables, true) ?? "";
    for (const part of has) expect(sentence).toContain(part);
    for (const part of not) expect(sentence).not.toContain(part);
  });

  it("says the token is still saved only when it is, and nothing when no table was made anew", () => {
    expect(remadeTablesSentence(["app_settings"], true)).toContain("your GitHub token is still saved");
    expect(remadeTablesSentence(["app_settings"], false)).not.toContain("token");
    expect(remadeTablesSentence([], true)).toBeUndefined();
  });
});
