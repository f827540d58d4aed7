// The start page's script: the style sheet, then the app once the page's own
// markup has had its first frame.
import "./views/theme.css";
import { startAfterFirstFrame } from "./edge/first-frame";

startAfterFirstFrame(() => void import("./main"));
