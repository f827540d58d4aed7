// The data layer's private-notes operations: made by `createNotesOperations`
// from an environment (the data-layer module binds the page's).

export { createNotesOperations, normalizeNotes, type NotesOperations, type PullRequestNotes } from "./notes-operations";
