// A failure sentence with GitHub's token page in it (the refused-token
// sentence) shows that address as a link, opened in the browser.
import { externalLinkProps } from "../../edge/links";

const tokenPagePattern = /(https?:\/\/\S+\/settings\/personal-access-tokens)/;

/** The sentence with GitHub's token page as a link, opened in the browser. */
export function SentenceWithTokenLink({ text }: { text: string }) {
  const parts = text.split(tokenPagePattern);
  return (
    <>
      {parts.map((part, index) =>
        index % 2 === 1 ? (
          <a
            key={index}
            href={part}
            {...externalLinkProps}
            className="rounded-sm break-all underline underline-offset-2 outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
          >
            {part}
          </a>
        ) : (
          part
        ),
      )}
    </>
  );
}
