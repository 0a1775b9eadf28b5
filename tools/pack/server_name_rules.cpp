// Release names ─► each checked against the rules below (its last
// component's extensions, every component's start, the names beside it,
// what only some Windows machines alias) ─► warnings naming the server
// setting (or the Windows rule) involved.
#include "pack/server_name_rules.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/text.h"
#include "format/file_name_check.h"
#include "pack/display_name.h"

namespace pack {

namespace {

// Pairs an extension with the server behaviour quoted in its warning.
struct ExtensionRule {
    std::string_view extension;  // without the dot, lower case
    std::string_view server;
};

// Apache's mod_mime acts on every extension of a name, not only the last
// ("shader.var.bin" is a type map); lighttpd matches the end of the name.
constexpr ExtensionRule kExtensionRules[] = {
    {"inc", "lighttpd's Debian defaults answer 403 (url.access-deny)"},
    {"php", "lighttpd's Debian defaults answer 403 (static-file.exclude-extensions); "
            "Apache with PHP runs it as a script (mod_mime handlers match any extension)"},
    {"pl", "lighttpd's Debian defaults answer 403 (static-file.exclude-extensions); "
           "Apache's CGI handlers may run it (mod_mime handlers match any extension)"},
    {"cgi", "Apache's AddHandler cgi-script runs it or answers 403 or 500 "
            "(mod_mime handlers match any extension)"},
    {"fcgi", "lighttpd's Debian defaults answer 403 (static-file.exclude-extensions); "
             "Apache's FastCGI handlers may run it"},
    {"shtml", "Apache's Debian mime.conf parses it for server-side includes "
              "(AddOutputFilter INCLUDES .shtml)"},
    {"var", "Apache's Debian mime.conf answers 500, reading it as a type map "
            "(AddHandler type-map var)"},
};

// A name X is flagged when X followed by suffix is also a name of the release.
struct BesideRule {
    std::string_view suffix;
    std::string_view server;
};

// For example, "app.js" and "app.js.gz" both in the release give a warning on "app.js".
constexpr BesideRule kBesideRules[] = {
    {".gz", "nginx with gzip_static always answers a request for it with the bytes of the .gz file"},
    {".br", "nginx with brotli_static always answers a request for it with the bytes of the .br "
            "file"},
};

// "a.var.bin": "var", "bin"; ".php": "php" (what follows each dot).
std::vector<std::string> extensionsOf(std::string_view component) {
    // Every piece after each dot, including empty ones: "a..b" gives "" and "b", "a." gives "",
    // and a name without a dot gives none. Lowering makes "SHADER.VAR.BIN" match "var".
    std::vector<std::string> extensions;
    std::size_t dot = component.find('.');
    while (dot != std::string_view::npos) {
        const std::size_t next = component.find('.', dot + 1);
        // For the last piece next is npos, and the length wraps to a huge value that substr clamps
        // to the end of the component.
        extensions.push_back(lowerAscii(component.substr(dot + 1, next - dot - 1)));
        dot = next;
    }
    return extensions;
}

void checkOneName(const std::string& name, const std::set<std::string>& all,
                  std::vector<ServerNameWarning>& warnings) {
    if (!name.empty() && name.back() == '~') {
        warnings.push_back({name, "ends in '~'", "lighttpd's Debian defaults answer 403 (url.access-deny)"});
    }
    // Extensions come from the last component only, so a folder named "x.php" is not checked for
    // them. The '.ht' check below looks at every component.
    const std::vector<std::string_view> components = fileNameComponents(name);
    const std::vector<std::string> extensions = extensionsOf(components.back());
    for (const ExtensionRule& rule : kExtensionRules) {
        // One warning per matching rule, so "a.php.cgi" gets two.
        if (std::find(extensions.begin(), extensions.end(), rule.extension) != extensions.end()) {
            warnings.push_back({name, "'." + std::string(rule.extension) + "' in the name",
                                std::string(rule.server)});
        }
    }
    for (const std::string_view component : components) {
        // Case is ignored, so ".HTaccess" counts. The break keeps it to one such warning per name
        // even when several components start with '.ht'.
        if (component.size() >= 3 && equalsIgnoringAsciiCase(component.substr(0, 3), ".ht")) {
            warnings.push_back({name, quotedName(std::string(component)) + " starts with '.ht'",
                                "Apache's '^\\.ht' rule answers 403 (<FilesMatch \"^\\.ht\"> "
                                "Require all denied, in apache2.conf)"});
            break;
        }
    }
    // A non-empty text is taken as the problem.
    const std::string alias = windowsAliasProblem(name);
    if (!alias.empty()) {
        warnings.push_back({name, alias,
                            "updaters refuse the name ('Invalid file name' in their log) and never install "
                            "this file; rename it"});
    }
    for (const BesideRule& rule : kBesideRules) {
        if (all.count(name + std::string(rule.suffix)) != 0) {
            warnings.push_back({name, quotedName(name + std::string(rule.suffix)) + " beside it",
                                std::string(rule.server)});
        }
    }
}

}  // namespace

std::vector<ServerNameWarning> serverNameWarnings(const std::vector<std::string>& names) {
    // The set drops duplicate names and sorts them bytewise, so each name is checked once and
    // warnings come in name order.
    const std::set<std::string> all(names.begin(), names.end());
    std::vector<ServerNameWarning> warnings;
    for (const std::string& name : all) {
        // Every name is passed along so the beside rules can look up the others.
        checkOneName(name, all, warnings);
    }
    return warnings;
}

// Quoted name, then the problem, then the server behaviour, joined by ": ".
std::string serverNameWarningText(const ServerNameWarning& warning) {
    return quotedName(warning.name) + ": " + warning.problem + ": " + warning.server;
}

std::size_t reportServerNames(const std::vector<ReleaseFile>& files, bool strict,
                              std::vector<std::string>& refusals, FILE* err) {
    std::vector<std::string> names;
    for (const ReleaseFile& file : files) {
        names.push_back(file.name);
    }
    const std::vector<ServerNameWarning> warnings = serverNameWarnings(names);
    for (const ServerNameWarning& warning : warnings) {
        // With strict each warning becomes a refusal; otherwise it is printed and packing goes on.
        if (strict) {
            refusals.push_back(serverNameWarningText(warning) + " (--strict-names)");
        } else {
            std::fprintf(err, "quorvel-pack: warning: %s\n", serverNameWarningText(warning).c_str());
        }
    }
    // The summary appears only when not strict and at least one warning was printed; exactly 1
    // gives "warning", otherwise "warnings".
    if (!strict && !warnings.empty()) {
        std::fprintf(err,
                     "quorvel-pack: %zu %s about names common web servers refuse or serve "
                     "otherwise; packed anyway (--strict-names refuses them)\n",
                     warnings.size(), warnings.size() == 1 ? "warning" : "warnings");
    }
    // The count is returned in both modes.
    return warnings.size();
}

}  // namespace pack
