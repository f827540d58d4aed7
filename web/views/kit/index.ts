// The component kit every view draws from.
export { Avatar, type AvatarProps } from "./avatar";
export { Badge, badgeVariants, type BadgeProps } from "./badge";
export { Button, buttonVariants, type ButtonProps } from "./button";
export { Card, type CardProps } from "./card";
export { Input } from "./input";
export { Separator, type SeparatorProps } from "./separator";
export { TooltipProvider } from "./tooltip-provider";
export { useFocusReturn } from "./use-focus-return";
