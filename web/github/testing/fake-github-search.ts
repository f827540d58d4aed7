// The fake's issue search: GitHub's query syntax (qualifiers, "-" negation,
// parenthesised OR groups) over the fake's pull requests. Qualifiers it does
// not know are refused rather than ignored, so a test never passes on a query
// that matched by accident.

import type { FakePullRequest } from "./fake-github-model";

type Node =
  | { kind: "term"; negated: boolean; key: string | undefined; value: string }
  | { kind: "and"; items: Node[] }
  | { kind: "or"; items: Node[] }
  | { kind: "not"; item: Node };

export class SearchSyntaxError extends Error {}

function tokenize(query: string): string[] {
  const tokens: string[] = [];
  let index = 0;
  while (index < query.length) {
    const character = query[index] as string;
    if (/\s/.test(character)) {
      index += 1;
    } else if (character === "(" || character === ")") {
      tokens.push(character);
      index += 1;
    } else {
      let token = "";
      let quoted = false;
      while (index < query.length) {
        const current = query[index] as string;
        if (current === '"') quoted = !quoted;
        else if (!quoted && (/\s/.test(current) || current === "(" || current === ")")) break;
        token += current;
        index += 1;
      }
      tokens.push(token);
    }
  }
  return tokens;
}

function parseTerm(token: string): Node {
  const negated = token.startsWith("-") && token.length > 1;
  const body = negated ? token.slice(1) : token;
  const colon = body.indexOf(":");
  const unquote = (text: string) => text.replace(/^"(.*)"$/, "$1");
  if (colon > 0) {
    return { kind: "term", negated, key: body.slice(0, colon).toLowerCase(), value: unquote(body.slice(colon + 1)) };
  }
  return { kind: "term", negated, key: undefined, value: unquote(body) };
}

export function parseSearchQuery(query: string): Node {
  const tokens = tokenize(query);
  let position = 0;
  const parseOr = (): Node => {
    const items = [parseAnd()];
    while (tokens[position] === "OR") {
      position += 1;
      items.push(parseAnd());
    }
    return items.length === 1 ? (items[0] as Node) : { kind: "or", items };
  };
  const parseAnd = (): Node => {
    const items: Node[] = [];
    while (position < tokens.length && tokens[position] !== ")" && tokens[position] !== "OR") {
      const token = tokens[position] as string;
      position += 1;
      if (token === "AND") continue;
      if (token === "(" || token === "-(") {
        const inner = parseOr();
        if (tokens[position] !== ")") throw new SearchSyntaxError("Unbalanced parentheses in the search query.");
        position += 1;
        items.push(inner);
      } else if (token === "NOT") {
        const next = tokens[position];
        position += 1;
        if (next === undefined) throw new SearchSyntaxError("NOT needs a term.");
        items.push({ kind: "not", item: parseTerm(next) });
      } else {
        items.push(parseTerm(token));
      }
    }
    return { kind: "and", items };
  };
  const tree = parseOr();
  if (position < tokens.length) throw new SearchSyntaxError("Unbalanced parentheses in the search query.");
  return tree;
}

export interface SearchContext {
  readonly viewerLogin: string;
  /** "org/team-slug" of each team the viewer is on. */
  readonly viewerTeams?: readonly string[];
}

/** A pull request's team requests as "org/team-slug": GitHub's teams belong to the repository's organisation. */
function requestedTeamNames(pull: FakePullRequest): string[] {
  return pull.requestedTeams.map((slug) => (slug.includes("/") ? slug : `${pull.repository.owner}/${slug}`));
}

function sameText(a: string | null | undefined, b: string): boolean {
  return (a ?? "").toLowerCase() === b.toLowerCase();
}

function matchesTerm(
  pull: FakePullRequest,
  key: string | undefined,
  rawValue: string,
  context: SearchContext,
): boolean {
  const value = rawValue === "@me" ? context.viewerLogin : rawValue;
  const repository = pull.repository;
  switch (key) {
    case undefined: {
      const haystack = `${pull.title}\n${pull.body ?? ""}`.toLowerCase();
      return haystack.includes(value.toLowerCase());
    }
    case "is":
    case "type":
      switch (value.toLowerCase()) {
        case "pr":
        case "pull-request":
          return true;
        case "issue":
          return false;
        case "open":
          return pull.state === "OPEN";
        case "closed":
          return pull.state !== "OPEN";
        case "merged":
          return pull.state === "MERGED";
        case "unmerged":
          return pull.state !== "MERGED";
        case "draft":
          return pull.isDraft;
        default:
          throw new SearchSyntaxError(`The fake does not know "${key}:${value}".`);
      }
    case "state":
      return value.toLowerCase() === "open" ? pull.state === "OPEN" : pull.state !== "OPEN";
    case "draft":
      return pull.isDraft === (value.toLowerCase() === "true");
    case "repo":
      return sameText(repository.fullName, value);
    case "org":
    case "user":
    case "owner":
      return sameText(repository.owner, value);
    case "author":
      return sameText(pull.author, value);
    case "assignee":
      return pull.assignees.some((login) => sameText(login, value));
    // As GitHub: review-requested also covers the teams the user is on (the fake knows only the viewer's),
    // user-review-requested only the user, team-review-requested an org/team name (@me names no team).
    case "review-requested":
      return (
        pull.requestedReviewers.some((login) => sameText(login, value)) ||
        (sameText(context.viewerLogin, value) &&
          requestedTeamNames(pull).some((team) => (context.viewerTeams ?? []).some((mine) => sameText(mine, team))))
      );
    case "user-review-requested":
      return pull.requestedReviewers.some((login) => sameText(login, value));
    case "team-review-requested":
      return rawValue !== "@me" && requestedTeamNames(pull).some((team) => sameText(team, rawValue));
    case "reviewed-by":
      return pull.reviews.some((review) => review.state !== "PENDING" && sameText(review.author, value));
    case "involves":
      return (
        sameText(pull.author, value) ||
        pull.assignees.some((login) => sameText(login, value)) ||
        pull.comments.some((comment) => sameText(comment.author, value))
      );
    case "label":
      return pull.labels.some((label) => sameText(label.name, value));
    case "archived":
      return value.toLowerCase() === "false";
    default:
      throw new SearchSyntaxError(`The fake does not know the qualifier "${key}:".`);
  }
}

export function matchesSearch(pull: FakePullRequest, tree: Node, context: SearchContext): boolean {
  switch (tree.kind) {
    case "term": {
      const matched = matchesTerm(pull, tree.key, tree.value, context);
      return tree.negated ? !matched : matched;
    }
    case "and":
      return tree.items.every((item) => matchesSearch(pull, item, context));
    case "or":
      return tree.items.some((item) => matchesSearch(pull, item, context));
    case "not":
      return !matchesSearch(pull, tree.item, context);
  }
}
