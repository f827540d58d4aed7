// The Markdown component the views use: the renderer (react-markdown, the HTML
// parser, the sanitizer) is a chunk of its own, loaded the first time a view
// shows Markdown. Until it has loaded the block stays empty (never the raw
// markup); once it has, every later block renders at once.
import { useEffect, useState } from "react";
import type { Markdown as Renderer, MarkdownProps } from "./markdown";

let renderer: typeof Renderer | undefined;
let loading: Promise<void> | undefined;

/** Loads the renderer once per page; a failed load is tried again by the next block. */
export function loadMarkdownRenderer(): Promise<void> {
  loading ??= import("./markdown").then(
    (module) => {
      renderer = module.Markdown;
    },
    (error: unknown) => {
      loading = undefined;
      throw error;
    },
  );
  return loading;
}

export function Markdown(props: MarkdownProps) {
  const [Loaded, setLoaded] = useState(() => renderer);
  useEffect(() => {
    if (Loaded) return;
    let live = true;
    loadMarkdownRenderer().then(
      () => {
        if (live) setLoaded(() => renderer);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [Loaded]);
  if (Loaded) return <Loaded {...props} />;
  return <div aria-busy="true" className={props.className} />;
}
