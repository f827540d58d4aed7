import { RequestError } from "@octokit/request-error";
import { describe, expect, it } from "vitest";
import { describeGithubFailure, type GithubFailureKind, type GithubSettingsField } from "./github-failure";

const docs = "https://docs.github.com/rest";

/** The error Octokit raises for an answer, as GitHub sends it. */
function answered(status: number, url: string, data: unknown, headers: Record<string, string> = {}): RequestError {
  const message =
    typeof data === "object" && data !== null && "message" in data
      ? String((data as { message: unknown }).message)
      : "";
  return new RequestError(`${message} - ${docs}`, status, {
    request: { method: "GET", url, headers: {} },
    response: { status, url, headers, data },
  });
}

/** The error Octokit raises when the request got no answer: the host's or fetch's text, status 500. */
function unanswered(text: string, url = "https://api.github.com/repos/acme/api/pulls"): RequestError {
  return new RequestError(text, 500, { request: { method: "GET", url, headers: {} } });
}

const searchUrl = (q: string) => `https://api.github.com/search/issues?q=${encodeURIComponent(q)}&sort=updated`;
const cannotSearch = {
  message: "Validation Failed",
  errors: [
    {
      message:
        "The listed users and repositories cannot be searched either because the resources do not exist or you do not have permission to view them.",
      resource: "Search",
      field: "q",
      code: "invalid",
    },
  ],
  documentation_url: "https://docs.github.com/v3/search/",
};

interface SentenceCase {
  name: string;
  error: unknown;
  apiBaseUrl?: string;
  message: string;
  kind: GithubFailureKind;
  /** What the connection form says instead, naming its field. */
  form?: { field: GithubSettingsField; formMessage: string };
}

const cases: SentenceCase[] = [
  {
    name: "401: the token was refused, and where to make a new one",
    error: answered(401, "https://api.github.com/repos/acme/api/pulls", { message: "Bad credentials" }),
    message:
      "GitHub refused the saved token (Bad credentials). Create a new token at https://github.com/settings/personal-access-tokens and save it in Settings.",
    kind: "connection",
    form: {
      field: "token",
      formMessage:
        "GitHub refused the saved token (Bad credentials). Create a new token at https://github.com/settings/personal-access-tokens and paste it into the token field.",
    },
  },
  {
    name: "401 on an Enterprise server: its own token page",
    error: answered(401, "https://ghe.example.com/api/v3/user", { message: "Bad credentials" }),
    apiBaseUrl: "https://ghe.example.com/api/v3",
    message:
      "GitHub refused the saved token (Bad credentials). Create a new token at https://ghe.example.com/settings/personal-access-tokens and save it in Settings.",
    kind: "connection",
    form: {
      field: "token",
      formMessage:
        "GitHub refused the saved token (Bad credentials). Create a new token at https://ghe.example.com/settings/personal-access-tokens and paste it into the token field.",
    },
  },
  {
    name: "an answer the host would not hand to the page: the server answered",
    error: unanswered(
      "The answer of https://ghe.example.com is larger than 64 MiB as the page reads it; it was not read.",
      "https://ghe.example.com/api/v3/repos/acme/api/pulls",
    ),
    apiBaseUrl: "https://ghe.example.com/api/v3",
    message: "The answer of https://ghe.example.com is larger than 64 MiB as the page reads it; it was not read.",
    kind: "server",
  },
  {
    name: "a host name that does not resolve (the host's HTTP plugin)",
    error: unanswered(
      "The request to https://ghe.nowhere.example failed: Could not resolve host: ghe.nowhere.example",
      "https://ghe.nowhere.example/api/v3/repos/acme/api/pulls",
    ),
    apiBaseUrl: "https://ghe.nowhere.example/api/v3",
    message: "Could not reach ghe.nowhere.example: the host name does not resolve.",
    kind: "connection",
  },
  {
    name: "a refused connection (the host's HTTP plugin)",
    error: unanswered(
      "The request to https://api.github.com failed: Failed to connect to api.github.com port 443 after 0 ms: Couldn't connect to server",
    ),
    message: "Could not reach api.github.com: the connection was refused.",
    kind: "connection",
  },
  {
    name: "a refused connection (fetch's own cause)",
    error: unanswered("connect ECONNREFUSED 127.0.0.1:443"),
    message: "Could not reach api.github.com: the connection was refused.",
    kind: "connection",
  },
  {
    name: "an untrusted TLS certificate",
    error: unanswered(
      "The request to https://api.github.com failed: SSL certificate problem: self-signed certificate in certificate chain",
    ),
    message: "Could not reach api.github.com: its TLS certificate is not trusted.",
    kind: "connection",
  },
  {
    name: "a failed TLS handshake",
    error: unanswered("The request to https://api.github.com failed: OpenSSL SSL_connect: SSL_ERROR_SYSCALL"),
    message: "Could not reach api.github.com: the secure (TLS) connection failed.",
    kind: "connection",
  },
  {
    name: "no answer within the time limit",
    error: unanswered("GitHub did not answer within 15 seconds; the request timed out."),
    message: "Could not reach api.github.com: it did not answer in time.",
    kind: "connection",
  },
  {
    name: "a base URL whose server answers HTML, not GitHub's API",
    error: answered(404, "https://github.intranet.example/api/v3/repos/acme/api/pulls", "<html>Not here</html>"),
    apiBaseUrl: "https://github.intranet.example/api/v3",
    message: "github.intranet.example did not answer like a GitHub API server. Check the API base URL in Settings.",
    kind: "connection",
    form: {
      field: "apiBaseUrl",
      formMessage: "github.intranet.example did not answer like a GitHub API server. Check the API base URL field.",
    },
  },
  {
    name: "a JSON answer that does not parse",
    error: new Error("GitHub sent an answer that is not valid JSON."),
    message: "api.github.com did not answer like a GitHub API server. Check the API base URL in Settings.",
    kind: "connection",
    form: {
      field: "apiBaseUrl",
      formMessage: "api.github.com did not answer like a GitHub API server. Check the API base URL field.",
    },
  },
  {
    name: "404 of a watched repository: named",
    error: answered(404, "https://api.github.com/repos/kestrova-org/missing/pulls?state=open", {
      message: "Not Found",
    }),
    message:
      "GitHub does not know the repository kestrova-org/missing, or the token cannot read it. Check the name in Settings and the token's repository access.",
    kind: "repository",
    form: {
      field: "repositories",
      formMessage:
        "GitHub does not know the repository kestrova-org/missing, or the token cannot read it. Check the name in the Repositories field and the token's repository access.",
    },
  },
  {
    name: "403 of a repository the token may not read: named",
    error: answered(403, "https://api.github.com/repos/acme/secret/pulls", {
      message: "Resource not accessible by personal access token",
    }),
    message:
      "GitHub does not know the repository acme/secret, or the token cannot read it. Check the name in Settings and the token's repository access.",
    kind: "repository",
    form: {
      field: "repositories",
      formMessage:
        "GitHub does not know the repository acme/secret, or the token cannot read it. Check the name in the Repositories field and the token's repository access.",
    },
  },
  {
    name: "422 of a search over one unknown repository: named",
    error: answered(422, searchUrl("is:open is:pr repo:kestrova-org/missing"), cannotSearch),
    message:
      "GitHub cannot search the repository kestrova-org/missing: it does not exist or the token cannot read it. Check the names in Settings and in the board filter.",
    kind: "repository",
    form: {
      field: "repositories",
      formMessage:
        "GitHub cannot search the repository kestrova-org/missing: it does not exist or the token cannot read it. Check the names in the Repositories field and in the board filter.",
    },
  },
  {
    name: "422 of a search over several repositories: the candidates named",
    error: answered(422, searchUrl("is:open is:pr (repo:acme/api OR repo:acme/nope)"), cannotSearch),
    message:
      "GitHub cannot search one of the repositories acme/api, acme/nope: it does not exist or the token cannot read it. Check the names in Settings and in the board filter.",
    kind: "repository",
    form: {
      field: "repositories",
      formMessage:
        "GitHub cannot search one of the repositories acme/api, acme/nope: it does not exist or the token cannot read it. Check the names in the Repositories field and in the board filter.",
    },
  },
  {
    name: "422 of a filter GitHub cannot parse: GitHub's words, no JSON",
    error: answered(422, searchUrl("is:open ((("), {
      message: "Validation Failed",
      errors: [{ message: "The search query is malformed.", resource: "Search", field: "q", code: "invalid" }],
    }),
    message: "GitHub refused the board filter: The search query is malformed. Check the filter's search syntax.",
    kind: "other",
  },
  {
    name: "422 of the facts query, with no board filter in it: the request named, not the filter",
    error: answered(422, "https://api.github.com/graphql", { message: "Validation Failed" }),
    message:
      "GitHub refused the request for the pull requests' details (HTTP 422: Validation Failed); the next sync retries.",
    kind: "other",
  },
  {
    name: "422 of the facts query on Enterprise, whose words say do not exist: still not the filter",
    error: answered(422, "https://ghe.example.com/api/graphql", {
      message: "Validation Failed",
      errors: [{ message: "Some of the nodes do not exist." }],
    }),
    apiBaseUrl: "https://ghe.example.com/api/v3",
    message:
      "GitHub refused the request for the pull requests' details (HTTP 422: Some of the nodes do not exist); the next sync retries.",
    kind: "other",
  },
  {
    name: "422 of a repository's listing: the repository's pull requests named",
    error: answered(422, "https://api.github.com/repos/acme/api/pulls?state=open&per_page=100", {
      message: "Validation Failed",
    }),
    message:
      "GitHub refused the request for the pull requests of acme/api (HTTP 422: Validation Failed); the next sync retries.",
    kind: "other",
  },
  {
    name: "422 of one pull request's reviews: that pull request named",
    error: answered(422, "https://api.github.com/repos/acme/api/pulls/7/reviews", {}),
    message: "GitHub refused the request for acme/api#7 (HTTP 422); the next sync retries.",
    kind: "other",
  },
  {
    name: "502: GitHub's server failed, the next sync retries",
    error: answered(502, "https://api.github.com/repos/acme/api/pulls", { message: "Server Error" }),
    message: "GitHub's server failed (HTTP 502); the next sync retries.",
    kind: "server",
  },
  {
    name: "a rate limit that outlasted the retries",
    error: answered(
      403,
      "https://api.github.com/repos/acme/api/pulls",
      { message: "API rate limit exceeded for user ID 1." },
      { "x-ratelimit-remaining": "0" },
    ),
    message: "GitHub's rate limit is used up for now; the next sync retries.",
    kind: "server",
  },
  {
    name: "the program's own sentence passes as it is",
    error: new Error("Reviewer inbox search currently supports pull request queries only. Use is:pr or type:pr."),
    message: "Reviewer inbox search currently supports pull request queries only. Use is:pr or type:pr.",
    kind: "other",
  },
];

describe("the sentence of a failed GitHub request", () => {
  it.each(cases)("$name", ({ error, apiBaseUrl, message, kind, form }) => {
    const failure = describeGithubFailure(error, { apiBaseUrl });
    expect(failure).toEqual({ message, kind, ...form });
    expect(failure.formMessage ?? "").not.toContain("Settings");
    expect(failure.message).not.toMatch(/[{}]|docs\.github\.com/);
  });

  it("a used-up rate limit names the local time it resets", () => {
    const now = Date.UTC(2026, 0, 5, 9, 0);
    const reset = now / 1000 + 3600;
    const error = answered(
      403,
      "https://api.github.com/repos/acme/api/pulls",
      { message: "API rate limit exceeded for user ID 1." },
      { "x-ratelimit-remaining": "0", "x-ratelimit-reset": String(reset) },
    );
    const time = new Date(reset * 1000).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
    expect(describeGithubFailure(error, { now })).toEqual({
      kind: "server",
      message: `GitHub's rate limit is used up until ${time}; Kestrova syncs again after that.`,
    });
    // A reset already past says nothing of a time.
    expect(describeGithubFailure(error, { now: reset * 1000 + 1 }).message).toBe(
      "GitHub's rate limit is used up for now; the next sync retries.",
    );
  });

  it.each([
    [
      false,
      "connection",
      "api.github.com did not answer like a GitHub API server. Check the API base URL in Settings.",
      {
        field: "apiBaseUrl",
        formMessage: "api.github.com did not answer like a GitHub API server. Check the API base URL field.",
      },
    ],
    [true, "server", "api.github.com sent an answer that was cut off or damaged; the next sync retries.", {}],
  ] as const)(
    "an answer that is not JSON, from a server that answered a sync before: %s",
    (answeredBefore, kind, message, form) => {
      const cut = new RequestError("GitHub sent an answer that is not valid JSON.", 500, {
        request: { method: "GET", url: "https://api.github.com/repos/acme/api/pulls", headers: {} },
        response: { status: 200, url: "", headers: {}, data: '[{"number": 1,' },
      });
      expect(describeGithubFailure(cut, { answeredBefore })).toEqual({ kind, message, ...form });
    },
  );
});
