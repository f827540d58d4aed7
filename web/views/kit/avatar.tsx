import { useState, type ComponentProps } from "react";
import { mergeClassNames } from "../../edge/class-names";

export type AvatarProps = Omit<ComponentProps<"span">, "children"> & {
  login: string;
  avatarUrl?: string;
};

// Addresses that failed in this page: an avatar drawn again (a card scrolled
// back into view) shows the initials at once instead of an empty circle until
// the image fails again.
const failedAddresses = new Set<string>();

export function Avatar({ login, avatarUrl, className, ...props }: AvatarProps) {
  const [failed, setFailed] = useState(() => avatarUrl !== undefined && failedAddresses.has(avatarUrl));
  const [shownUrl, setShownUrl] = useState(avatarUrl);
  // A new address is tried again even after an earlier one failed.
  if (shownUrl !== avatarUrl) {
    setShownUrl(avatarUrl);
    setFailed(false);
  }
  const showImage = avatarUrl !== undefined && avatarUrl !== "" && !failed;
  return (
    <span
      data-slot="avatar"
      className={mergeClassNames(
        "flex shrink-0 items-center justify-center overflow-hidden rounded-full border border-border bg-white text-xs text-muted-foreground",
        className,
      )}
      {...props}
    >
      {showImage ? (
        <img
          key={avatarUrl}
          src={avatarUrl}
          alt={`${login} avatar`}
          loading="lazy"
          referrerPolicy="no-referrer"
          className="size-full object-cover"
          onError={() => {
            failedAddresses.add(avatarUrl);
            setFailed(true);
          }}
        />
      ) : (
        // The initials only stand in for the picture; the name is said where the avatar is used.
        <span aria-hidden="true">{Array.from(login).slice(0, 2).join("").toUpperCase()}</span>
      )}
    </span>
  );
}
