#pragma once
// The entries of one folder, walked without exceptions. A range-for over
// std::filesystem::directory_iterator throws from its increment when a read
// fails part way; here the walk stops there and the error comes back for
// the caller to tell:
//
//   folder ─► opened ─► each entry ─► visit(entry)
//         └► cannot be opened, or a read fails part way ─► the error
//
// Tests make a read fail part way through failFolderWalksForTests: no
// folder fails on demand (root reads a folder of any mode).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

using FolderVisitor = std::function<void(const std::filesystem::directory_entry&)>;

// Calls visit for every entry of folder (not its subfolders' entries).
// Returns the error that ended the walk early, or none.
std::error_code walkFolder(const std::filesystem::path& folder, const FolderVisitor& visit);

// From now on a walk of a folder whose last name is folderName fails with
// an I/O error after visiting afterEntries entries; an empty name: no walk
// fails. For tests only.
void failFolderWalksForTests(const std::string& folderName, std::size_t afterEntries);
