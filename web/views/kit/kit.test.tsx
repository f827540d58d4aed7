// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Avatar, Badge, Button, Input, Separator } from ".";

afterEach(cleanup);

describe("Avatar", () => {
  it.each([
    ["mona", "MO"],
    ["x", "X"],
    ["", ""],
  ])("without an address shows the initials of %j", (login, text) => {
    const { container } = render(<Avatar login={login} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.firstElementChild!.textContent).toBe(text);
  });

  it("falls back after a failed image and tries a new address again", () => {
    const { container, rerender } = render(<Avatar login="octocat" avatarUrl="https://a.example/1.png" />);
    const img = screen.getByRole("img", { name: "octocat avatar" });
    expect(img.getAttribute("loading")).toBe("lazy");
    expect(img.getAttribute("referrerpolicy")).toBe("no-referrer");
    fireEvent.error(img);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("OC");
    rerender(<Avatar login="octocat" avatarUrl="https://a.example/2.png" />);
    expect(screen.getByRole("img").getAttribute("src")).toBe("https://a.example/2.png");
    fireEvent.error(screen.getByRole("img"));
    rerender(<Avatar login="octocat" avatarUrl="https://a.example/1.png" />);
    expect(screen.getByRole("img").getAttribute("src")).toBe("https://a.example/1.png");
  });

  it("drawn again for an address that failed, shows the initials at once", () => {
    const first = render(<Avatar login="hubot" avatarUrl="https://a.example/gone.png" />);
    fireEvent.error(screen.getByRole("img"));
    first.unmount();
    const again = render(<Avatar login="hubot" avatarUrl="https://a.example/gone.png" />);
    expect(again.container.querySelector("img")).toBeNull();
    expect(again.container.textContent).toBe("HU");
    // Another address is still tried.
    again.rerender(<Avatar login="hubot" avatarUrl="https://a.example/new.png" />);
    expect(screen.getByRole("img").getAttribute("src")).toBe("https://a.example/new.png");
  });
});

describe("Button", () => {
  it("with asChild renders the anchor itself with the button's classes and data", () => {
    render(
      <Button asChild variant="outline" size="sm">
        <a href="/settings">Settings</a>
      </Button>,
    );
    const link = screen.getByRole("link", { name: "Settings" });
    expect(link.tagName).toBe("A");
    expect(link.querySelector("button")).toBeNull();
    expect(link.dataset).toMatchObject({ slot: "button", variant: "outline", size: "sm" });
    expect(link.className).toContain("h-7");
  });

  it("lets a caller's class win over the kit's class for the same property", () => {
    render(<Button className="rounded-none h-10">Go</Button>);
    const button = screen.getByRole("button", { name: "Go" });
    expect(button.className.split(" ")).toEqual(expect.arrayContaining(["rounded-none", "h-10"]));
    expect(button.className.split(" ")).not.toContain("rounded-md");
    expect(button.className.split(" ")).not.toContain("h-8");
    render(<Input aria-label="Query" className="rounded-md" />);
    expect(screen.getByRole("textbox", { name: "Query" }).className.split(" ")).not.toContain("rounded-2xl");
  });

  it("passes attributes and handlers through, and a disabled one takes no click", () => {
    let clicks = 0;
    render(
      <Button disabled onClick={() => clicks++} aria-label="Sync">
        x
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Sync" });
    fireEvent.click(button);
    expect(clicks).toBe(0);
    expect(button.dataset).toMatchObject({ slot: "button", variant: "default", size: "default" });
  });
});

describe("Badge and Separator", () => {
  it("render their slots and variants", () => {
    const { container } = render(
      <>
        <Badge variant="secondary">3</Badge>
        <Separator orientation="vertical" />
        <Separator decorative={false} />
      </>,
    );
    expect(screen.getByText("3").dataset).toMatchObject({ slot: "badge", variant: "secondary" });
    const [decorative, semantic] = container.querySelectorAll("[data-slot=separator]");
    expect(decorative!.getAttribute("role")).toBe("none");
    expect(decorative!.className).toContain("w-px");
    expect(semantic!.getAttribute("role")).toBe("separator");
  });
});
