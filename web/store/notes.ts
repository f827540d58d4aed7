// The data layer's private-notes operations, bound to the page's database.

import { createNotesOperations } from "./notes-operations";
import { defaultReadModelEnvironment } from "./read-models/scope";

export { createNotesOperations, normalizeNotes, type NotesOperations, type PullRequestNotes } from "./notes-operations";

const notes = createNotesOperations(defaultReadModelEnvironment);

export const getDesktopPullRequestNotes = notes.getDesktopPullRequestNotes;
export const saveDesktopPullRequestNotes = notes.saveDesktopPullRequestNotes;
