// Injected by the shell at document start into the main window's own page only.
// It defines window.__KESTROVA_SHELL__ (see web/edge/shell.ts) and the
// dispatcher through which the host delivers events. The per-launch key lives
// only in this closure: the host refuses every message that does not carry it.
(() => {
  "use strict";
  const key = "%%KESTROVA_KEY%%";
  const origins = %%KESTROVA_ORIGINS%%;
  // True only when the host runs in automation mode (end-to-end tests).
  const automation = "%%KESTROVA_AUTOMATION%%" === "on";
  if (!origins.includes(window.location.origin)) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrova;
  if (!channel || window.__KESTROVA_SHELL__) return;
  const post = channel.postMessage.bind(channel);
  const handlers = new Map();
  // The page sees a host failure as the plain text itself.
  const textOf = (error) =>
    error !== null && typeof error === "object" && typeof error.message === "string" ? error.message : String(error);

  const invoke = (name, args) => {
    let sent;
    try {
      // One JSON text, both ways: a string crosses to the host as it is, where
      // an object graph is copied value by value and then written out again.
      sent = post(JSON.stringify({ key, name: String(name), args: args === undefined || args === null ? {} : args }));
    } catch (error) {
      return Promise.reject(textOf(error));
    }
    return Promise.resolve(sent).then(
      // Answers come as JSON text too.
      (value) => {
        // A failure text with a NUL in it, which an error message cannot carry.
        if (Array.isArray(value) && value.length === 1 && typeof value[0] === "string") throw value[0];
        // [text, body]: a long text crosses beside the JSON, unescaped.
        const beside = Array.isArray(value) && value.length === 2 && typeof value[1] === "string";
        const text = beside ? value[0] : value;
        if (typeof text !== "string") return null;
        let answer;
        try {
          answer = JSON.parse(text);
        } catch {
          throw "The host's answer could not be read.";
        }
        if (!beside) return answer;
        if (answer === null || typeof answer !== "object" || Array.isArray(answer)) {
          throw "The host's answer could not be read.";
        }
        answer.body = value[1];
        return answer;
      },
      (error) => {
        throw textOf(error);
      },
    );
  };

  const shell = Object.freeze({
    automation,
    invoke,
    addEventHandler(id, handler) {
      if (typeof handler === "function") handlers.set(Number(id), handler);
    },
    removeEventHandler(id) {
      handlers.delete(Number(id));
    },
  });

  const dispatch = (givenKey, event, ids) => {
    if (givenKey !== key || !Array.isArray(ids)) return;
    for (const id of ids) {
      const handler = handlers.get(id);
      if (!handler) continue;
      try {
        handler(event);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, "__KESTROVA_SHELL__", { value: shell, ...fixed });
  Object.defineProperty(window, "__KESTROVA_SHELL_DISPATCH__", { value: dispatch, ...fixed });
})();
