// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { NotesEditor } from "./notes-editor";
import { loadMarkdownRenderer } from "../markdown";

// The views load the Markdown renderer on first use; here it is there from the start.
beforeAll(loadMarkdownRenderer);

afterEach(cleanup);

/** The editor over a stored value that each successful save replaces, the way the notes query does. */
function Stored({ initial, save }: { initial: string; save: (notes: string) => Promise<{ notes: string }> }) {
  const [value, setValue] = useState(initial);
  return <NotesEditor value={value} onSave={async (notes) => setValue((await save(notes)).notes)} />;
}

const textArea = () => screen.getByRole("textbox", { name: "Notes" }) as HTMLTextAreaElement;
const saveButton = () => screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;

describe("the notes editor", () => {
  it.each([
    ["", "Add notes", "Add"],
    ["  \n ", "Add notes", "Add"],
    ["**Ask** about the cache", "Edit notes", "Edit"],
  ])("with stored notes %j offers %s", (value, name, text) => {
    render(<NotesEditor value={value} onSave={async () => {}} />);
    expect(screen.getByRole("button", { name }).textContent).toBe(text);
    expect(screen.queryByRole("strong")?.textContent ?? "").toBe(value.startsWith("**") ? "Ask" : "");
  });

  it("adds a note: Save waits for a change, then shows the stored answer as Markdown", async () => {
    const save = vi.fn(async (notes: string) => ({ notes }));
    render(<Stored initial="" save={save} />);
    await userEvent.click(screen.getByRole("button", { name: "Add notes" }));
    expect(textArea().placeholder).toBe("Add private notes for this PR.");
    expect(textArea().rows).toBe(5);
    expect(saveButton().disabled).toBe(true);
    await userEvent.type(textArea(), "Check the **retry** path");
    expect(saveButton().disabled).toBe(false);
    await userEvent.click(saveButton());
    expect(save).toHaveBeenCalledWith("Check the **retry** path");
    expect((await screen.findByText("retry")).tagName).toBe("STRONG");
    expect(screen.getByRole("button", { name: "Edit notes" })).toBeTruthy();
  });

  it("edits starting from the stored text, and Discard drops the draft", async () => {
    render(<NotesEditor value="first" onSave={async () => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Edit notes" }));
    expect(textArea().value).toBe("first");
    await userEvent.type(textArea(), " and more");
    await userEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(screen.getByText("first")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Edit notes" }));
    expect(textArea().value).toBe("first");
  });

  it("stores blanks as the empty text", async () => {
    const save = vi.fn(async () => ({ notes: "" }));
    render(<Stored initial="old" save={save} />);
    await userEvent.click(screen.getByRole("button", { name: "Edit notes" }));
    await userEvent.clear(textArea());
    await userEvent.type(textArea(), "   ");
    await userEvent.click(saveButton());
    expect(save).toHaveBeenCalledWith("");
    expect(await screen.findByRole("button", { name: "Add notes" })).toBeTruthy();
  });

  it("keeps the draft in the editor after a failed save, with the failure and Retry", async () => {
    const save = vi
      .fn<(notes: string) => Promise<{ notes: string }>>()
      .mockRejectedValueOnce(new Error("Pull request not found."))
      .mockImplementation(async (notes) => ({ notes }));
    render(<Stored initial="" save={save} />);
    await userEvent.click(screen.getByRole("button", { name: "Add notes" }));
    await userEvent.type(textArea(), "do not lose me");
    await userEvent.click(saveButton());
    expect((await screen.findByRole("alert")).textContent).toContain("Pull request not found.");
    expect(textArea().value).toBe("do not lose me");
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(save).toHaveBeenLastCalledWith("do not lose me");
    expect(await screen.findByText("do not lose me")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("never shows the old text as saved while a save is pending, and shows its failure as soon as it comes", async () => {
    let fail!: (error: Error) => void;
    const save = vi.fn(() => new Promise<{ notes: string }>((_resolve, reject) => (fail = reject)));
    render(<Stored initial="old text" save={save} />);
    await userEvent.click(screen.getByRole("button", { name: "Edit notes" }));
    await userEvent.clear(textArea());
    await userEvent.type(textArea(), "new text");
    await userEvent.click(saveButton());
    // Pending: still the editor with the draft, nothing to click twice, no "old text" shown as stored.
    expect(textArea().value).toBe("new text");
    expect(saveButton().disabled).toBe(true);
    expect(screen.queryByText("old text")).toBeNull();
    fail(new Error("The notes could not be saved because the database is busy. Try again."));
    expect((await screen.findByRole("alert")).textContent).toContain(
      "The notes could not be saved because the database is busy. Try again.",
    );
    expect(textArea().value).toBe("new text");
    expect(saveButton().disabled).toBe(false);
  });

  it.each([
    ["a save", "Save", async (notes: string) => ({ notes }), "Edit notes"],
    ["a discard", "Discard", async (notes: string) => ({ notes }), "Add notes"],
    ["a failed save", "Save", async (): Promise<{ notes: string }> => Promise.reject(new Error("Disk full.")), "Notes"],
  ])("after %s the focus stays in the notes, on the control that comes next", async (_case, pressed, save, focused) => {
    render(<Stored initial="" save={save} />);
    await userEvent.click(screen.getByRole("button", { name: "Add notes" }));
    await userEvent.type(textArea(), "Check the retry path");
    await userEvent.click(screen.getByRole("button", { name: pressed }));
    const expected = focused === "Notes" ? () => textArea() : () => screen.getByRole("button", { name: focused });
    await vi.waitFor(() => expect(document.activeElement).toBe(expected()));
  });
});
