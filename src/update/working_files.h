#pragma once
// Names of the updater's own files in the working directory.

namespace workingFiles {
inline constexpr const char* kManifest = "update.dat";
inline constexpr const char* kManifestSignature = "update.dat.sig";
inline constexpr const char* kInflateTarget = "temp";
// The fetched, still compressed bytes of the file being updated.
inline constexpr const char* kStaging = "temp.download";
}  // namespace workingFiles
