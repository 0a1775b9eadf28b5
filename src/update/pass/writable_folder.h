#pragma once
// Whether the pass may write the game folder at all, asked once before
// anything is fetched, so a folder the player may not write (installed for
// all users, no rights to update it) gives one message, not one per file:
//
//   staging folder created? ─► probe file written, flushed, removed?
//     no ─► one log entry (fallback log allowed) + one message box

#include "install/staging_area.h"

// Prepares the staging folder and writes a probe file in it; false (and
// the player told) when either fails. Then the pass must write nothing.
bool prepareWritableStaging(StagingArea& staging);
