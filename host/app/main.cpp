/*
 * Hands control straight to run(), whose return value becomes the exit status; command-line
 * arguments aren't passed on.
 */
#include "app/run.h"

int main() { return kestrova::app::run(); }
