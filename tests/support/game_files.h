#pragma once
// Contents for the tests to publish and install: text repeated to a size,
// one small game whose files hold the cases every install must get right,
// and what the server sees when such a game is installed fresh.

#include <cstddef>
#include <map>
#include <string>

#include "support/nginx_server.h"

// text, times over.
std::string repeated(const std::string& text, std::size_t times);

// A small game, file name -> contents: text, an empty file, a nested name
// that needs percent-encoding, a file whose CRC has the top bit set, and a
// few MB that compress partly.
std::map<std::string, std::string> gameFiles();

// The path the updater requests a file by: '/' and its name, each space as
// %20 (the one character the names of gameFiles() need encoded).
std::string requestPath(const std::string& name);

// The server's requests of a fresh install of files: update.dat first,
// then each file once, in any order.
void expectFreshInstallRequests(const NginxServer& server, const std::map<std::string, std::string>& files);
