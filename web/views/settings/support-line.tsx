import appConfig from "../../../config/app.json";
import { externalLinkProps } from "../../edge/links";

/** The support address is a build setting, kept with the app's configuration. */
export const supportEmail: string = appConfig.support.email;

export function SupportLine() {
  // Through the opener: a mailto link must never navigate the window.
  return (
    <p className="text-sm text-muted-foreground">
      In case of any help or queries please contact this email:{" "}
      <a href={`mailto:${supportEmail}`} className="underline underline-offset-2" {...externalLinkProps}>
        {supportEmail}
      </a>
      .
    </p>
  );
}
