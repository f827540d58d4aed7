// Sentences of the open sequence that the frame also needs, kept apart so the
// frame can name them without loading the data layer.

export const newerStoreText =
  "This database was written by a newer version of Kestrova, so this version leaves it unchanged: start that newer Kestrova to use it.";
