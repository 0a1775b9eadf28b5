#pragma once
// A line split into its fields at one separator character, the way every
// text file of the updater spells its records: commas in the manifest,
// spaces and line ends in the chunk index, the release statement and the
// state file. Nothing is trimmed: "a,,b" has an empty middle field.

#include <string_view>

// The text before the next separator goes to field, and it and the
// separator leave rest. False, with rest and field unchanged, when rest
// holds no separator.
bool takeField(std::string_view& rest, char separator, std::string_view& field);

// The same, but with no separator left the field is all of rest, and rest
// is left empty.
std::string_view takeFieldOrRest(std::string_view& rest, char separator);
