// WebKit restyles the whole former last child of a box whenever the box gets
// a new last child, once any rule tests ":not(:last-child)" on an element of
// any class: Tailwind's space-* and divide-* utilities are such rules. With
// one in the stylesheet, a tooltip or dialog added to the page restyled the
// open board or diff (about half a second for a 300-file diff). Gaps and
// "[&>*+*]" rules space children without it.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");

it("uses no utility that makes every box restyle its former last child", () => {
  const offenders = readdirSync(web, { recursive: true, encoding: "utf8" })
    .filter((name) => /\.(tsx?|css)$/.test(name) && !/\.test\.tsx?$/.test(name))
    .flatMap((name) =>
      readFileSync(join(web, name), "utf8")
        .split("\n")
        .flatMap((line, at) =>
          /(^|[\s"'`:])(space-[xy]-|divide-[xy]\b|divide-[xy]-)|:not\(:last-child\)/.test(line)
            ? [`${name}:${at + 1}`]
            : [],
        ),
    );
  expect(offenders).toEqual([]);
});
