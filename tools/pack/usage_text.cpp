// The text of --help, section by section in the order it prints them, and
// of --version; main.cpp prints them on stdout.
#include "pack/usage_text.h"

#include <zlib.h>

namespace pack {

namespace {

// What the program does and what update.dat lists.
std::string usageIntroText() {
    // Adjacent literals join at compile time into one character array, which becomes a std::string
    // on return, so nothing here is computed. The final lone "\n" leaves the blank line between
    // this section and the options that usageText puts after it. The field-count rule it states
    // (five fields with deltas or --sign, four only with --delta-depth 0 and no --sign) is
    // restated at the end of signingText, so a change to one needs the same change in the other.
    return "Usage: quorvel-pack [OPTIONS] RELEASE_DIR OUT_DIR\n"
           "       quorvel-pack keygen SECRET_FILE\n"
           "       quorvel-pack check [--sample N] [--transfers N] [--channel NAME] [--quiet]\n"
           "                          URL... [UPDATE_DIR]\n"
           "\n"
           "Turns the release folder RELEASE_DIR into an update directory OUT_DIR that a\n"
           "static web server can serve as it is. Every file under RELEASE_DIR is written\n"
           "zlib-compressed to OUT_DIR under the same relative name, and OUT_DIR/update.dat\n"
           "lists them as \"name,packed size,unpacked size,CRC-32,SHA-256\", sorted by name\n"
           "(the SHA-256 of the unpacked file is there with deltas, on by default, or\n"
           "--sign; with --delta-depth 0 and no --sign, the first four fields alone).\n"
           "\n";
}

// The options of a pack run, one per line or two.
std::string optionsText(unsigned defaultJobs) {
    // This is the only section with a computed part. The literals before std::to_string join into
    // one const char array. The const char* plus std::string overload of operator+ then starts the
    // string, and the remaining + calls append the rest. The number is printed as passed, so a
    // defaultJobs of 8 reads "(default 8, one per core)". The "see Signing/Chunks/Names below"
    // pointers hold only because usageText places those sections after this one.
    return "Options:\n"
           "  --level N   zlib compression level 0-9 (default 9)\n"
           "  --jobs N    files compressed, and deltas made, at the same time (default " +
           std::to_string(defaultJobs) +
           ", one per core)\n"
           "  --force     compress every file again, even those whose packed copy is current\n"
           "  --sign SECRET_FILE\n"
           "              sign update.dat with this secret key (see Signing below)\n"
           "  --release N with --sign: the release number signed (default: the previous\n"
           "              update.release's plus one, 1 when there is none)\n"
           "  --expires DURATION\n"
           "              with --sign: how long the signature is valid, in days (30d) or\n"
           "              hours (12h); default 30d\n"
           "  --allow-older-release\n"
           "              with --sign: pack a --release lower than the previous one\n"
           "  --prune     once the new update.dat is in place, delete the packed files of\n"
           "              names the previous update.dat listed that this release lacks,\n"
           "              the chunk files earlier versions kept in OUT_DIR/update.chunks,\n"
           "              and the delta files update.delta no longer names\n"
           "  --keep-all  remove no delta file (by default those neither the new nor the\n"
           "              previous update.delta names are removed)\n"
           "  --chunk-min-file BYTES\n"
           "              also cut files of at least BYTES (default 1048576) into chunks\n"
           "              (see Chunks below); 0: no file\n"
           "  --delta-depth K\n"
           "              also write, for each changed file, deltas from its versions 1,\n"
           "              2, 3, 4, 6, 8, 12 and 16 releases back, as far back as K (default\n"
           "              6; 0: none; at most 16), listed in update.delta\n"
           "  --delta-bases DIR\n"
           "              where those versions are kept (default OUT_DIR.bases; never\n"
           "              upload it)\n"
           "  --channel NAME\n"
           "              pack the release channel NAME into OUT_DIR/channels/NAME (its\n"
           "              statement names the channel; earlier versions default to\n"
           "              OUT_DIR.bases/channels/NAME); players follow it with the\n"
           "              updater's --channel NAME\n"
           "  --mirrors \"URL URL\"\n"
           "              with --sign: write update.mirrors, the other update directories\n"
           "              players' keyed updaters may fetch from (kept by them for later\n"
           "              runs, after QUORVEL_SITE_URL's)\n"
           "  --strict-names\n"
           "              refuse names common web servers refuse or serve otherwise (see\n"
           "              Names below) instead of warning about them\n"
           "  --verbose   list on stdout each file as compressed, unchanged or removed\n"
           "  --quiet     no progress and no summary on stderr\n"
           "  --help      show this text\n"
           "  --version   show the version\n"
           "\n";
}

// How a run replaces OUT_DIR and which names it refuses or warns about.
std::string packingText() {
    // Fixed text with no formatting. Its Names paragraph is the one --strict-names in optionsText
    // points to. The warned-about suffixes, the '.ht' prefix and the X beside X.gz or X.br rule
    // appear only as text here. Like the sections before it, it ends with an extra "\n" to leave a
    // blank line before Signing.
    return "Re-packing is incremental: every source file is read for its CRC-32, but it is\n"
           "compressed again only when the previous update.dat lists it with another length\n"
           "or CRC-32, or its packed copy in OUT_DIR is missing or of another length.\n"
           "--level applies to the files compressed in this run; use --force with a new one.\n"
           "\n"
           "Nothing is replaced until every file is compressed: new packed copies wait in\n"
           "OUT_DIR/.quorvel-pack-staging. and are renamed into place, then update.dat is\n"
           "written, flushed to disk and renamed last. If anything fails, the previous\n"
           "update.dat and the packed files it lists stay as they were.\n"
           "Packed files of names the release no longer has are kept, since clients holding\n"
           "the previous update.dat may still fetch them; --prune deletes them, and never\n"
           "anything the previous update.dat did not list.\n"
           "\n"
           "Refused, before anything is written: names the updater would reject (Windows\n"
           "device names, ':', control characters, a part ending in '.' or ' ', its own\n"
           "working files), names with a comma, a backslash or a line break, names that\n"
           "differ only in letter case, symbolic links that leave RELEASE_DIR, are dangling\n"
           "or point to a folder, fifos, sockets, devices, and files of 2 GiB or more. Links\n"
           "to files inside RELEASE_DIR are packed as those files. Empty folders are not\n"
           "listed.\n"
           "\n"
           "Names: the packer warns about names that common web servers refuse or answer\n"
           "with other bytes in their usual settings, and packs them anyway: a trailing '~',\n"
           "'.inc', '.php', '.pl', '.cgi', '.fcgi', '.shtml' or '.var' as an extension\n"
           "anywhere in a file name (lighttpd's Debian defaults, Apache's mod_mime), a path\n"
           "part starting with '.ht' (Apache), a file X beside X.gz or X.br (nginx's\n"
           "gzip_static, brotli_static). --strict-names refuses them.\n"
           "\n"
           "Served files are made readable (0644) and folders searchable (0755) by everyone,\n"
           "whatever the umask.\n"
           "\n";
}

// keygen, --sign and what a signed update directory holds.
std::string signingText() {
    // Fixed text. The rename order it gives (update.release, then update.dat.sig, then update.dat)
    // must agree with chunksText, which places update.idx after the packed files and before those
    // signature files. Both describe one sequence, so edit them together. Its last paragraph
    // repeats the four-or-five-field rule from usageIntroText.
    return "Signing: 'quorvel-pack keygen SECRET_FILE' makes a new Ed25519 key pair, writes\n"
           "the secret key to SECRET_FILE (created with mode 0600; an existing file is never\n"
           "replaced) and prints the public key on stdout as 64 hex digits, the value an\n"
           "updater is built with (cmake -DQUORVEL_PUBLIC_KEY=...). The file is one line,\n"
           "\"quorvel-ed25519-secret \" and 128 hex digits; --sign refuses it when its group\n"
           "or other permission bits are set. Keep it off the server.\n"
           "With --sign, every update.dat line gets a fifth field, the SHA-256 of the\n"
           "unpacked file (computed while reading it, never copied from the previous\n"
           "update.dat), and OUT_DIR/update.release, the signed release statement, names\n"
           "the SHA-256 of update.dat, the release number, the signing time and the expiry.\n"
           "Updaters refuse a release lower than the highest they have installed and a\n"
           "statement past its expiry, so re-sign (pack again) before it expires; the\n"
           "release number then goes up by one, which changes nothing for players.\n"
           "A --release lower than the previous update.release's is refused unless\n"
           "--allow-older-release is given; the same number again is allowed.\n"
           "OUT_DIR/update.dat.sig, the 64-byte Ed25519 signature of the exact bytes of\n"
           "update.dat, is still written for updaters built before update.release.\n"
           "All are staged and flushed together, then renamed into place in the order\n"
           "update.release, update.dat.sig, update.dat. A client that fetched the previous\n"
           "update.dat and the new statement gets a pair that does not verify and installs\n"
           "nothing; its next run gets the new pair.\n"
           "Without --sign, update.dat keeps the fifth field only with deltas (four\n"
           "fields with --delta-depth 0), and an update.release and update.dat.sig left\n"
           "by an earlier signed run are removed once the new update.dat is in place.\n"
           "\n";
}

// --chunk-min-file: the chunk lists in update.idx.
std::string chunksText() {
    // Fixed text. The threshold it refers to is the --chunk-min-file default of 1048576 bytes
    // printed in optionsText. The names it refuses (update.idx, update.release, update.delta,
    // update.chunks/, update.deltas/) add to the refused-name list in packingText. Keep the three
    // sections consistent when any of these change.
    return "Chunks: every file of at least --chunk-min-file bytes is also cut, in the read\n"
           "that packs it, into content-defined chunks (16 KiB to 256 KiB, 64 KiB on\n"
           "average), each named by the BLAKE2b-256 of its bytes, and its zlib stream is\n"
           "fully flushed at every chunk's end: the packed file stays one zlib stream,\n"
           "and each chunk's compressed bytes inflate alone. OUT_DIR/update.idx lists\n"
           "each such file's size, CRC-32 and chunks (name, offset, length, and offset\n"
           "and length in the packed file), so an updater holding an older copy fetches\n"
           "only the ranges it lacks. Nothing is stored twice; an unchanged file keeps\n"
           "its chunk list without being packed again. update.idx (covered by\n"
           "update.release when signing) is renamed into place after the packed files,\n"
           "then the signature files, then update.dat.\n"
           "Release files named update.idx, update.release or update.delta, or under\n"
           "update.chunks/ or update.deltas/, are refused.\n"
           "\n";
}

// quorvel-pack check, then the exit status of both.
std::string checkText() {
    // This is the last section, so its final literal ends with a single "\n" and leaves no blank
    // line after the exit-status paragraph. That paragraph covers both the pack run and check: 1
    // for a refused input, an I/O failure or a problem check found; 0 when check finds only
    // warnings; 2 for a usage error. The caps it quotes (64 MiB, 1,000,000 entries, 64 KiB lines)
    // are plain text here.
    return "Check: 'quorvel-pack check URL... [UPDATE_DIR]' looks at the update directory at\n"
           "URL the way players' updaters do (https, plain http only on a loopback host,\n"
           "QUORVEL_CA_BUNDLE honoured, the same request headers). It fetches update.dat,\n"
           "update.release, update.dat.sig and update.idx and, given UPDATE_DIR (the folder\n"
           "packed), compares them with it; fetches every listed file and every chunk\n"
           "update.idx names for them, checking the answer, the length update.dat lists and\n"
           "the zlib stream; tries one Range request; and warns about caching headers that\n"
           "will hurt. It holds the directory to the updater's own caps and limits\n"
           "(update.dat at most 64 MiB and 1,000,000 entries, lines of 64 KiB, the\n"
           "indexes' sizes and counts). It prints a table of what failed and why. Given\n"
           "several URLs (mirrors), it checks each and then says whether they all serve\n"
           "the same release. Run it after each upload.\n"
           "  --sample N     check N files spread over update.dat instead of all\n"
           "  --transfers N  transfers at once, 1-99 (default 8)\n"
           "  --channel NAME check the release channel NAME: URL/channels/NAME/\n"
           "  --quiet        no progress line on stderr\n"
           "\n"
           "Exit status: 0 done, 1 a refused input or an I/O failure (check: a problem\n"
           "found; warnings alone exit 0), 2 a usage error.\n";
}
}  // namespace

// Builds the one-line --version answer: the program name, QUORVEL_VERSION, and in parentheses the
// version string zlib reports through zlibVersion(). That string is the linked library's and can
// differ from the zlib.h compiled against. It ends in "\n" like the usage sections.
std::string versionText() {
    // Wrapping the first literal in std::string makes every + a string append. Starting from
    // "quorvel-pack " + QUORVEL_VERSION would try to add two pointers and fail to compile when the
    // macro is a string literal. QUORVEL_VERSION must therefore expand to something std::string's
    // operator+ accepts, such as a string literal or a const char*.
    return std::string("quorvel-pack ") + QUORVEL_VERSION + " (zlib " + zlibVersion() + ")\n";
}

// Joins the six sections in print order. defaultJobs reaches only optionsText, where it is printed
// as the --jobs default. Every section but the last supplies its own trailing blank line, so no
// separators are added here.
std::string usageText(unsigned defaultJobs) {
    // Order matters: optionsText says "see Signing below", "see Chunks below" and "see Names
    // below", which stay true only while those sections follow it. Each call returns a temporary
    // string, and the + chain appends them left to right into the one returned value.
    return usageIntroText() + optionsText(defaultJobs) + packingText() + signingText() + chunksText() + checkText();
}

}  // namespace pack
