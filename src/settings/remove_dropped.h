#pragma once

// Removal of dropped files is on in this build (QUORVEL_REMOVE_DROPPED;
// by default on exactly when the build carries a public key). Defined by
// the program (remove_dropped.cpp), so that a test build can choose.
bool builtInRemovesDropped();
