import { describe, expect, it } from "vitest";
import { chooseViewerLogin, mistypedViewerLogin } from "./viewer";

describe("who the viewer is", () => {
  it.each([
    ["a typo of the token's login gives the token's login", { viewerLogin: "octocta" }, "octocat", "octocat"],
    ["the token's login in other letter case is the typed name", { viewerLogin: "OctoCat" }, "octocat", "OctoCat"],
    ["a kept typo stays", { viewerLogin: "octocta", viewerLoginConfirmed: true }, "octocat", "octocta"],
    ["a typed name before any sync stands", { viewerLogin: "octocta" }, undefined, "octocta"],
    ["no typed name gives the token's login", {}, "octocat", "octocat"],
    ["nothing at all gives viewer", {}, undefined, "viewer"],
  ])("%s", (_, settings, tokenLogin, expected) => {
    expect(chooseViewerLogin(settings, tokenLogin)).toBe(expected);
  });

  it("names the typed username only when it is not the token's login", () => {
    expect(mistypedViewerLogin({ viewerLogin: "octocta" }, "octocat")).toBe("octocta");
    expect(mistypedViewerLogin({ viewerLogin: "OCTOCAT" }, "octocat")).toBeUndefined();
    expect(mistypedViewerLogin({ viewerLogin: "octocta" }, undefined)).toBeUndefined();
    expect(mistypedViewerLogin({}, "octocat")).toBeUndefined();
  });
});
