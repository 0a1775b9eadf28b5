#pragma once
// Folders of '/'-separated paths (manifest names, and paths on the
// publisher's machine), and the entries of one folder walked without
// exceptions:
//
//   "a/b/c" ─► parentFolder ─► "a/b"
//   folder ─► opened ─► each entry ─► visit(entry)
//         └► cannot be opened, or a read fails part way ─► the error
//
// A range-for over std::filesystem::directory_iterator throws from its
// increment when a read fails part way; walkFolder stops there and hands
// the error back for the caller to tell. Tests make a read fail part way
// through failFolderWalksForTests: no folder fails on demand (root reads a
// folder of any mode).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

// What comes before the last '/': "a/b/c" -> "a/b", "/c" -> "/", and ""
// for a name without a folder ("c"). Callers that open the folder use "."
// for "".
std::string parentFolder(std::string_view path);

using FolderVisitor = std::function<void(const std::filesystem::directory_entry&)>;

// Calls visit for every entry of folder (not its subfolders' entries).
// Returns the error that ended the walk early, or none.
std::error_code walkFolder(const std::filesystem::path& folder, const FolderVisitor& visit);

// From now on a walk of a folder whose last name is folderName fails with
// an I/O error after visiting afterEntries entries; an empty name: no walk
// fails. For tests only.
void failFolderWalksForTests(const std::string& folderName, std::size_t afterEntries);
