#pragma once

// How many transfers the program runs at once: over HTTP/2, as streams of
// one connection, up to builtInMaxTransfers(); over HTTP/1.1 one per
// connection, up to kMaxServerConnections (1: one after another, in
// manifest order). Defined by the program (transfer_limit.cpp, built with
// QUORVEL_MAX_TRANSFERS), so that a test build can choose another.
int builtInMaxTransfers();

// Connections to the server at most: what HTTP/1.1 servers have always
// seen from the updater, whatever the stream limit.
inline constexpr int kMaxServerConnections = 8;
