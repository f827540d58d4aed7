import logoUrl from "../assets/kestrova-logo.png";
import { mergeClassNames } from "../edge/class-names";

export interface LogoProps {
  className?: string;
  label?: string;
  showLabel?: boolean;
}

export function Logo({ className, label = "Kestrova", showLabel = true }: LogoProps) {
  return (
    <span className={mergeClassNames("inline-flex items-center gap-2", className)}>
      <img src={logoUrl} alt="" width={20} height={20} className="size-5 rounded-[4px]" />
      {showLabel ? <span>{label}</span> : null}
    </span>
  );
}
