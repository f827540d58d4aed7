// A small W3C WebDriver client over fetch, enough to drive the app through
// WebKitWebDriver: sessions, scripts, elements, window rect and screenshots.

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SessionOptions {
  binary: string;
  args?: string[];
}

export class WebDriver {
  constructor(readonly baseUrl: string) {}

  async request<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const response = await fetch(`${this.baseUrl}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let parsed: { value?: unknown };
    try {
      parsed = text ? (JSON.parse(text) as { value?: unknown }) : {};
    } catch {
      throw new WebDriverError(response.status, "invalid response", text.slice(0, 200));
    }
    if (!response.ok) {
      const v = (parsed.value ?? {}) as { error?: string; message?: string };
      throw new WebDriverError(response.status, v.error ?? "unknown error", v.message ?? text.slice(0, 200));
    }
    return parsed.value as T;
  }

  async status(): Promise<{ ready: boolean }> {
    return this.request("GET", "/status");
  }

  async newSession(options: SessionOptions): Promise<Session> {
    const value = await this.request<{ sessionId: string }>("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: options.binary, args: options.args ?? [] } },
      },
    });
    return new Session(this, value.sessionId);
  }
}

export class Session {
  constructor(
    readonly driver: WebDriver,
    readonly id: string,
  ) {}

  private call<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    return this.driver.request<T>(method, `/session/${this.id}${path}`, body);
  }

  /** Runs `script` as a function body; `arguments` are `args`. */
  execute<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.call<T>("POST", "/execute/sync", { script, args });
  }

  /** Like execute; the script calls its last argument with the result. */
  executeAsync<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.call<T>("POST", "/execute/async", { script, args });
  }

  title(): Promise<string> {
    return this.call("GET", "/title");
  }

  url(): Promise<string> {
    return this.call("GET", "/url");
  }

  navigate(url: string): Promise<void> {
    return this.call("POST", "/url", { url });
  }

  windowRect(): Promise<WindowRect> {
    return this.call("GET", "/window/rect");
  }

  setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect> {
    return this.call("POST", "/window/rect", rect);
  }

  windowHandles(): Promise<string[]> {
    return this.call("GET", "/window/handles");
  }

  setTimeouts(timeouts: { script?: number; pageLoad?: number; implicit?: number }): Promise<void> {
    return this.call("POST", "/timeouts", timeouts);
  }

  /** Presses and releases each key in turn wherever the focus is, as a keyboard would. */
  async pressKeys(keys: string): Promise<void> {
    const actions = [...keys].flatMap((value) => [
      { type: "keyDown", value },
      { type: "keyUp", value },
    ]);
    await this.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  }

  /** Holds `modifier` (Shift, Control) down while pressing `key`. */
  async pressChord(modifier: string, key: string): Promise<void> {
    const actions = [
      { type: "keyDown", value: modifier },
      { type: "keyDown", value: key },
      { type: "keyUp", value: key },
      { type: "keyUp", value: modifier },
    ];
    await this.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  }

  /** PNG bytes of the window's page. */
  async screenshot(): Promise<Buffer> {
    // Painting without compositing, WebKit draws a frame only where the page
    // changed, and a screenshot waits for the next drawn frame: on an idle
    // page that wait lasts until something else repaints (up to minutes). A
    // transparent pixel that changes every frame keeps frames coming.
    await this.execute(
      `if (window.__kestrovaRepaint) return;
       const dot = document.createElement("div");
       dot.setAttribute("aria-hidden", "true");
       dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647;background:rgba(0,0,0,0)";
       document.documentElement.append(dot);
       let odd = false;
       const tick = () => {
         odd = !odd;
         dot.style.backgroundColor = odd ? "rgba(0,0,1,0)" : "rgba(0,0,0,0)";
         window.__kestrovaRepaint.frame = requestAnimationFrame(tick);
       };
       window.__kestrovaRepaint = { dot, frame: requestAnimationFrame(tick) };`,
    ).catch(() => undefined);
    try {
      return Buffer.from(await this.call<string>("GET", "/screenshot"), "base64");
    } finally {
      await this.execute(
        `const repaint = window.__kestrovaRepaint;
         if (repaint) { cancelAnimationFrame(repaint.frame); repaint.dot.remove(); delete window.__kestrovaRepaint; }`,
      ).catch(() => undefined);
    }
  }

  async findElement(css: string): Promise<Element> {
    const value = await this.call<Record<string, string>>("POST", "/element", { using: "css selector", value: css });
    const id = value[ELEMENT_KEY];
    if (!id) throw new Error(`no element reference for ${css}`);
    return new Element(this, id);
  }

  async delete(): Promise<void> {
    await this.driver.request("DELETE", `/session/${this.id}`);
  }
}

export class Element {
  constructor(
    readonly session: Session,
    readonly id: string,
  ) {}

  text(): Promise<string> {
    return this.session.driver.request("GET", `/session/${this.session.id}/element/${this.id}/text`);
  }

  click(): Promise<void> {
    return this.session.driver.request("POST", `/session/${this.session.id}/element/${this.id}/click`, {});
  }

  /** Empties a text field, as WebDriver's Element Clear does. */
  clear(): Promise<void> {
    return this.session.driver.request("POST", `/session/${this.session.id}/element/${this.id}/clear`, {});
  }

  /** Types into the element as a keyboard would. */
  type(text: string): Promise<void> {
    return this.session.driver.request("POST", `/session/${this.session.id}/element/${this.id}/value`, { text });
  }
}
