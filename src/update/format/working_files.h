#pragma once
// Names of the updater's own files in the working directory.

namespace workingFiles {
inline constexpr const char* kManifest = "update.dat";
inline constexpr const char* kManifestSignature = "update.dat.sig";
// The hidden folder every file being fetched lives in until installed.
inline constexpr const char* kStagingFolder = ".quorvel";
// Inside the staging folder: what the updater remembers between runs, and
// where a running updater executable is moved when a new one replaces it.
inline constexpr const char* kInstallStateName = "state";
inline constexpr const char* kInstallState = ".quorvel/state";
// Beside it: what was verified, and the files' identity then.
inline constexpr const char* kJournalName = "journal";
inline constexpr const char* kJournal = ".quorvel/journal";
// Beside them: the chunk lists of the installed files, from the index each
// was installed by.
inline constexpr const char* kKeptChunkListsName = "chunks";
inline constexpr const char* kKeptChunkLists = ".quorvel/chunks";
// Beside them: the lock one updater at a time holds on the game folder,
// and the file stamped to read the file system's clock.
inline constexpr const char* kFolderLockName = "lock";
inline constexpr const char* kFolderLock = ".quorvel/lock";
inline constexpr const char* kClockProbe = ".quorvel/clock";
inline constexpr const char* kSelfAsideName = "updater.old";
inline constexpr const char* kSelfAside = ".quorvel/updater.old";
// While the updater's own name may name no file (between the two moves of
// replacing a running updater, or after they failed), the name it had.
inline constexpr const char* kSelfAsideForName = "updater.old.name";
inline constexpr const char* kSelfAsideFor = ".quorvel/updater.old.name";
// The update directory's chunk index, fetched for the pass when a stale
// file may be fetched by chunks; tidied away with the pass.
inline constexpr const char* kChunkIndex = ".quorvel/update.idx";
// The update directory's delta index, read and removed at once.
inline constexpr const char* kDeltaIndex = ".quorvel/update.delta";
// Beside them: the highest release of each named channel verified here
// ("NAME RELEASE" lines), and the last good mirror list the update
// directory gave.
inline constexpr const char* kChannelReleasesName = "channels";
inline constexpr const char* kChannelReleases = ".quorvel/channels";
inline constexpr const char* kKeptMirrorsName = "mirrors";
inline constexpr const char* kKeptMirrors = ".quorvel/mirrors";
// Working files of earlier versions, removed when found.
inline constexpr const char* kInflateTarget = "temp";
inline constexpr const char* kStaging = "temp.download";
}  // namespace workingFiles
