#pragma once

// How many transfers the program runs at once (1: one after another, in
// manifest order). Defined by the program (transfer_limit.cpp, built with
// QUORVEL_MAX_TRANSFERS), so that a test build can choose another.
int builtInMaxTransfers();
